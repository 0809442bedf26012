"""The machine-learning detector stages: TensorFlow, PyTorch, scikit-learn, transformers and
experiment tracking."""

from __future__ import annotations

import textwrap

import pytest

import _vyr_testing as t

STAGES = ["tensorflow", "pytorch", "sklearn", "transformers", "mltracking"]


def run(stage: str, name: str, *calls: str, params: str = ""):
    """The stage's record for a function `name` whose body makes `calls`, one statement each."""
    body = "\n".join(f"    {call}" for call in calls) or "    pass"
    return t.run_data_stage(stage, f"def {name}({params}):\n{body}\n")


@pytest.mark.parametrize(
    ("stage", "keys"),
    [
        ("tensorflow", ["is_model_function", "is_training_function", "is_prediction_function",
                        "is_data_processing", "uses_keras", "uses_eager_execution", "uses_graph_mode",
                        "model_operations", "data_operations", "training_operations"]),
        ("pytorch", ["is_model_function", "is_training_function", "is_forward_pass", "is_data_processing",
                     "uses_autograd", "uses_cuda", "model_operations", "tensor_operations", "training_operations"]),
        ("sklearn", ["is_ml_model", "is_preprocessing", "is_evaluation", "uses_pipeline", "uses_cross_validation",
                     "uses_grid_search", "model_operations", "preprocessing_operations", "evaluation_operations"]),
        ("transformers", ["is_nlp_model", "is_tokenization", "is_training", "is_inference", "uses_pipeline",
                          "uses_trainer", "model_type", "model_operations", "tokenizer_operations",
                          "training_operations"]),
        ("mltracking", ["uses_mlflow", "uses_wandb", "is_experiment_tracking", "is_model_logging",
                        "is_hyperparameter_tuning", "tracking_operations", "logging_operations",
                        "experiment_operations"]),
    ],
)
def test_record_keys_and_defaults(stage, keys):
    record = run(stage, "x_model_run")  # "_model" or "_run" passes every name test
    assert list(record) == keys
    assert all(v == [] for k, v in record.items() if k.endswith("_operations"))
    assert all(v is False for k, v in record.items() if k.startswith(("uses_", "is_forward")))


def test_train_model_fires_the_four_framework_stages_only():
    fired = {stage: run(stage, "train_model") is not None for stage in STAGES}
    assert fired == {"tensorflow": True, "pytorch": True, "sklearn": True, "transformers": True,
                     "mltracking": False}
    record = run("tensorflow", "train_model")
    assert record["is_model_function"] is record["is_training_function"] is True
    assert record["is_prediction_function"] is record["is_data_processing"] is False


@pytest.mark.parametrize(
    ("stage", "name", "fires"),
    [
        ("transformers", "load_bert", True),
        ("transformers", "bert_load", False),
        ("transformers", "transformers_setup", True),
        ("tensorflow", "tf_setup", True),
        ("tensorflow", "setup_tf", False),
        ("pytorch", "forward", True),
        ("pytorch", "backward", True),
        ("pytorch", "forward_hook", False),
        ("sklearn", "sklearn_setup", True),
        ("sklearn", "grid_search", False),
        ("mltracking", "wandb_setup", True),
        ("mltracking", "record_score", False),
        ("mltracking", "save_log", True),
    ],
)
def test_name_gates(stage, name, fires):
    assert (run(stage, name) is not None) is fires


@pytest.mark.parametrize(
    ("stage", "call", "fires"),
    [
        ("tensorflow", "tf.constant(1)", True),
        ("tensorflow", "keras.Input(shape)", True),
        ("tensorflow", "model.fit(x, y)", False),  # the pattern is the call form "fit("
        ("pytorch", "optim.Adam(params)", True),
        ("pytorch", "F.relu(x)", True),
        ("pytorch", "loss.backward()", False),
        ("pytorch", "conn.execute(q)", True),  # "conn." contains "nn."
        ("sklearn", "sklearn.metrics.accuracy_score(y, p)", True),
        ("sklearn", "StandardScaler()", False),
        ("transformers", "AutoTokenizer.from_pretrained(name)", True),
        ("transformers", "pipeline(task)", False),
        ("mltracking", "wandb.config.update(cfg)", True),
        ("mltracking", "mlflow.log_metric(k, v)", True),
    ],
)
def test_call_gates(stage, call, fires):
    assert (run(stage, "setup", f"x = {call}") is not None) is fires


def test_only_top_level_calls_count():
    assert run("pytorch", "setup", "if ok:\n        torch.zeros(3)") is None
    assert run("pytorch", "setup", "return torch.zeros(3)")["tensor_operations"] == ["torch.zeros"]


def test_tensorflow_rules():
    record = run("tensorflow", "build", "tf.keras.layers.Dense(10)", "tf.data.Dataset.range(3)",
                 "ds = tf.data.experimental.keras.thing()", "tf.compat.v1.Session()", "tf.reduce_sum(x)")
    # keras wins over tf.data; the compatibility layer is not eager
    assert record["model_operations"] == ["tf.keras.layers.Dense", "tf.data.experimental.keras.thing"]
    assert record["data_operations"] == ["tf.data.Dataset.range"]
    assert record["uses_keras"] is record["uses_eager_execution"] is True
    assert record["uses_graph_mode"] is False and record["training_operations"] == []


def test_tensorflow_compat_only_is_not_eager():
    record = run("tensorflow", "build", "tf.compat.v1.disable_eager_execution()")
    assert record["uses_eager_execution"] is False


def test_pytorch_rules():
    record = run("pytorch", "forward", "nn.functional.relu(x)", "torch.cat(xs)", "x.cuda()", "loss.backward()")
    assert record["is_forward_pass"] is record["is_training_function"] is True
    assert record["model_operations"] == ["nn.functional.relu"]
    assert record["tensor_operations"] == ["torch.cat"]
    assert record["uses_cuda"] is True
    assert record["uses_autograd"] is False and record["training_operations"] == []


def test_sklearn_rules():
    record = run("sklearn", "evaluate_model", "cross_val_score(m, x, y)", "GridSearchCV(m, grid)",
                 "StandardScaler()", "OneHotEncoder()", "sklearn.pipeline.make_pipeline(a)")
    assert record["is_ml_model"] is record["is_evaluation"] is True
    assert record["evaluation_operations"] == ["cross_val_score"]
    assert record["model_operations"] == ["GridSearchCV"]
    assert record["preprocessing_operations"] == ["StandardScaler", "OneHotEncoder"]
    assert record["uses_cross_validation"] is record["uses_grid_search"] is True
    assert record["uses_pipeline"] is False


def test_transformers_rules_and_model_type():
    record = run("transformers", "load_roberta", "AutoTokenizer.from_pretrained(n)",
                 "RobertaModel.from_pretrained(n)", "TrainingArguments(out)")
    assert record["tokenizer_operations"] == ["AutoTokenizer.from_pretrained"]
    assert record["model_operations"] == ["RobertaModel.from_pretrained"]
    assert record["training_operations"] == ["TrainingArguments"]
    assert record["model_type"] == "RoBERTa"  # replaces "BERT" from the name


@pytest.mark.parametrize(
    ("name", "calls", "model_type"),
    [
        ("load_roberta", [], "BERT"),
        ("load_gpt2", [], "GPT"),
        ("load_t5", [], "T5"),
        ("load_model", [], None),
        ("load_model", ["GPT2LMHeadModel.from_pretrained(n)", "T5Model.from_pretrained(n)"], "T5"),
        ("load_bert_model", ["tokenizer.encode(x)"], "BERT"),
    ],
)
def test_transformers_model_type(name, calls, model_type):
    assert run("transformers", name, *calls)["model_type"] == model_type


def test_mltracking_rules():
    record = run("mltracking", "track_experiment", "mlflow.log_metric(k, v)", "mlflow.start_run()",
                 "mlflow.set_tag(k, v)", "wandb.init(project=p)", "wandb.log(m)", "wandb.watch(model)",
                 "wandb.agent(sweep_id, fn)")
    assert record["logging_operations"] == ["mlflow.log_metric", "wandb.log"]
    assert record["experiment_operations"] == ["mlflow.start_run", "wandb.init"]
    assert record["tracking_operations"] == ["mlflow.set_tag", "wandb.watch", "wandb.agent"]
    assert record["uses_mlflow"] is record["uses_wandb"] is True
    assert record["is_experiment_tracking"] is record["is_hyperparameter_tuning"] is True


@pytest.mark.parametrize(
    ("name", "model_logging", "tuning"),
    [("log_model_artifact", True, False), ("run_sweep", False, True), ("hyperparameter_run", False, True)],
)
def test_mltracking_name_flags(name, model_logging, tuning):
    record = run("mltracking", name)
    assert (record["is_model_logging"], record["is_hyperparameter_tuning"]) == (model_logging, tuning)


def test_example_file(example_facts):
    facts = {stage: example_facts("training.py", stage) for stage in STAGES}
    fired = {name: [s for s in STAGES if facts[s][name] is not None] for name in facts["tensorflow"]}
    assert fired == {
        "build_keras_model": ["tensorflow", "pytorch", "sklearn", "transformers"],  # "_model"
        "train_epoch": ["pytorch"],
        "forward": ["pytorch"],
        "evaluate_classifier": ["sklearn"],
        "finetune_bert_model": ["tensorflow", "pytorch", "sklearn", "transformers"],
        "track_experiment_run": ["mltracking"],
    }
    assert facts["tensorflow"]["build_keras_model"]["model_operations"] == ["tf.keras.Sequential",
                                                                            "tf.keras.layers.Dense"]
    assert facts["pytorch"]["train_epoch"]["tensor_operations"] == ["torch.cuda.empty_cache"]
    assert facts["sklearn"]["evaluate_classifier"]["evaluation_operations"] == ["cross_val_score"]
    assert facts["transformers"]["finetune_bert_model"]["model_type"] == "BERT"
    assert facts["mltracking"]["track_experiment_run"]["experiment_operations"] == [
        "mlflow.set_experiment", "mlflow.start_run", "wandb.init", "mlflow.end_run"]
