"""Model training scripts: Keras, PyTorch, scikit-learn, transformers and experiment tracking."""

from __future__ import annotations

import mlflow
import tensorflow as tf
import torch
import wandb
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.preprocessing import StandardScaler
from torch import nn
from transformers import AutoModelForSequenceClassification, AutoTokenizer, Trainer, TrainingArguments


def build_keras_model(num_classes: int):
    model = tf.keras.Sequential()
    tf.keras.layers.Dense(num_classes)
    dataset = tf.data.Dataset.from_tensor_slices(([0.0], [0]))
    tf.random.set_seed(7)
    return model, dataset


def train_epoch(model, loader, optimizer):
    model.train()
    for inputs, labels in loader:
        optimizer.zero_grad()
        loss = nn.functional.cross_entropy(model(inputs), labels)
        loss.backward()
        optimizer.step()
    torch.cuda.empty_cache()


def forward(x):
    h = torch.relu(x)
    return torch.softmax(h, dim=-1)


def evaluate_classifier(estimator, x, y):
    scaler = StandardScaler()
    scores = cross_val_score(estimator, scaler.fit_transform(x), y, cv=5)
    search = GridSearchCV(estimator, {"C": [0.1, 1.0, 10.0]})
    return scores.mean(), search


def finetune_bert_model(train_dataset, output_dir: str):
    tokenizer = AutoTokenizer.from_pretrained("bert-base-uncased")
    model = AutoModelForSequenceClassification.from_pretrained("bert-base-uncased", num_labels=2)
    args = TrainingArguments(output_dir=output_dir, num_train_epochs=1)
    trainer = Trainer(model=model, args=args, train_dataset=train_dataset, tokenizer=tokenizer)
    trainer.train()


def track_experiment_run(params: dict, metrics: dict):
    mlflow.set_experiment("shop-recommendations")
    mlflow.start_run()
    mlflow.log_param("lr", params["lr"])
    mlflow.log_metric("accuracy", metrics["accuracy"])
    wandb.init(project="shop", config=params)
    wandb.log(metrics)
    mlflow.end_run()
