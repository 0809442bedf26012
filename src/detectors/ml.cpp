// Machine-learning detectors (stages 11-15): TensorFlow, PyTorch, scikit-learn, transformers
// and experiment tracking (MLflow, Weights & Biases). Each looks at the function's name and at
// the callee names of the calls made directly by its body; decorators play no part. A record
// takes its flags from the name first, then the body rules fill its lists and remaining flags.
#include "detectors/data.hpp"
#include "detectors/data_keys.hpp"
#include "detectors/data_patterns.hpp"

namespace vyr::detect {
namespace {

using namespace data;
namespace k = data_key;
using sv = std::string_view;

// Tests only the calls made directly by body statements, stopping at the first callee that holds
// any pattern; a body without such calls yields false.
template <std::size_t N>
bool some_call_in(const FunctionView& f, const PatternSet<N>& patterns) {
    for (const std::string& c : f.top_level_calls) {
        if (patterns.any_in(c)) return true;
    }
    return false;
}

// Writes false under each key, giving the record its fixed shape before the calls can raise any of
// them.
void set_false(Dict& info, std::initializer_list<PyObject*> keys) {
    for (PyObject* key : keys) info.set_bool(key, false);
}

// --- TensorFlow -------------------------------------------------------------------------------------

constexpr sv kTensorflowCalls[] = {
    "tf.", "tensorflow.", "keras.", "Model(", "Sequential(", "Dense(", "Conv2D(", "LSTM(", "Embedding(", "Dropout(",
    "BatchNormalization(", "compile(", "fit(", "predict(", "evaluate(", "tf.data.", "tf.train.", "tf.nn.",
    "tf.layers.", "tf.losses.", "tf.metrics.", "tf.optimizers.", "tf.Variable(", "tf.constant(", "tf.placeholder(",
    "tf.Session(", "tf.Graph(",
};
constexpr sv kTensorflowPrefixes[] = {"tf_", "tensorflow_"};
// Name words carry a leading underscore, so "train_model" matches "_model" but a name that is just
// "model" does not; with the prefixes and the call patterns this is one of three ways into the
// detector.
constexpr sv kTensorflowNameWords[] = {
    "_model", "_layer", "_loss", "_optimizer", "_train", "_predict", "_evaluate", "_compile", "_fit", "_tensor",
    "_graph", "_session", "_dataset", "_pipeline",
};
constexpr PatternSet kTensorflowNameWordsSet{words(kTensorflowNameWords)};
constexpr PatternSet kTensorflowCallSet{words(kTensorflowCalls)};

// Rows are tried in the order listed and the first hit picks the branch: "tf.keras.layers.Dense"
// is Keras, "tf.data.Dataset" is TfData, and only a tf. callee matching no earlier row reaches
// TfEager.
enum TfRule : std::uint8_t { Keras, TfData, TfTraining, TfGraph, TfEager };
constexpr Pattern kTensorflowRuleWords[] = {
    {"keras.", Keras}, {"tf.data.", TfData}, {"fit(", TfTraining}, {"compile(", TfTraining},
    {"tf.Graph(", TfGraph}, {"tf.Session(", TfGraph}, {"tf.", TfEager},
};
constexpr PatternSet kTensorflowRules{std::to_array(kTensorflowRuleWords)};

}  // namespace

// Runs only when the name has a TensorFlow prefix or name word, or some top-level callee holds a
// TensorFlow pattern; otherwise there is no record.
std::optional<Dict> detect_tensorflow(const FunctionView& f) {
    const sv n = f.name;
    if (!starts_with_any(n, kTensorflowPrefixes) && !kTensorflowNameWordsSet.any_in(n) &&
        !some_call_in(f, kTensorflowCallSet)) {
        return std::nullopt;
    }
    Dict info;
    // These four flags come from the name alone and the call loop never changes them; "fit_model"
    // sets both the model and training flags.
    info.set_bool(k::is_model_function, contains(n, "model") || contains(n, "network"));
    info.set_bool(k::is_training_function, contains(n, "train") || contains(n, "fit"));
    info.set_bool(k::is_prediction_function, contains(n, "predict") || contains(n, "inference"));
    info.set_bool(k::is_data_processing, contains(n, "data") || contains(n, "preprocess"));
    // The three mode flags start false and only the loop raises them; the three lists start empty
    // and receive callee names in body order.
    set_false(info, {k::uses_keras, k::uses_eager_execution, k::uses_graph_mode});
    List model_ops, data_ops, training_ops;
    info.set(k::model_operations, model_ops.ref());
    info.set(k::data_operations, data_ops.ref());
    info.set(k::training_operations, training_ops.ref());

    for (const std::string& c : f.top_level_calls) {
        // first_row_in gives a negative value when no row matches, which falls to default and
        // leaves the call unrecorded.
        switch (kTensorflowRules.first_row_in(c)) {
        case Keras:
            info.set_bool(k::uses_keras, true);
            model_ops.append_text(c);
            break;
        case TfData: data_ops.append_text(c); break;
        case TfTraining: training_ops.append_text(c); break;
        // Graph-mode callees only set the flag; they are not listed.
        case TfGraph: info.set_bool(k::uses_graph_mode, true); break;
        case TfEager:
            // Code written against the 1.x compatibility layer is not eager.
            if (!contains(c, "tf.compat.v1")) info.set_bool(k::uses_eager_execution, true);
            break;
        default: break;
        }
    }
    return info;
}

namespace {

// --- PyTorch ----------------------------------------------------------------------------------------

constexpr sv kPytorchCalls[] = {
    "torch.", "nn.", "F.", "optim.", "torch.tensor(", "torch.zeros(", "torch.ones(", "torch.randn(", "torch.rand(",
    "torch.cat(", "torch.stack(", "torch.matmul(", "torch.mm(", "torch.bmm(", "torch.sum(", "torch.mean(",
    "torch.max(", "torch.min(", "torch.softmax(", "torch.sigmoid(", "torch.relu(", "torch.tanh(", "nn.Module",
    "nn.Linear(", "nn.Conv2d(", "nn.LSTM(", "nn.Embedding(", "nn.Dropout(", "nn.BatchNorm", "DataLoader(",
    "Dataset(", "backward(", "zero_grad(", "step()",
};
constexpr sv kPytorchPrefixes[] = {"torch_", "pytorch_"};
// As with TensorFlow, the underscore makes these match only after another word, such as "_forward"
// in "model_forward".
constexpr sv kPytorchNameWords[] = {
    "_model", "_layer", "_loss", "_optimizer", "_train", "_predict", "_forward", "_backward", "_tensor",
    "_dataset", "_dataloader",
};
constexpr PatternSet kPytorchNameWordsSet{words(kPytorchNameWords)};
// Exact names only: a method named "forward" or "backward" opens the gate by itself.
constexpr sv kPytorchNames[] = {"forward", "backward"};
constexpr PatternSet kPytorchCallSet{words(kPytorchCalls)};

enum TorchRule : std::uint8_t { TorchModel, TorchTensor, TorchAutograd, TorchCuda };
// "nn." is tried before "torch.", so "torch.nn.functional.relu" is a model operation, and
// "torch.cuda.synchronize" is a tensor operation because the "torch." row precedes the cuda row;
// only a callee outside torch., such as "x.cuda", sets uses_cuda.
constexpr Pattern kPytorchRuleWords[] = {
    {"nn.", TorchModel}, {"torch.tensor", TorchTensor}, {"torch.", TorchTensor},
    {"backward(", TorchAutograd}, {"zero_grad(", TorchAutograd}, {"cuda", TorchCuda}, {".to(", TorchCuda},
};
constexpr PatternSet kPytorchRules{std::to_array(kPytorchRuleWords)};

}  // namespace

// Four ways in: a PyTorch prefix, a name word, an exact "forward" or "backward", or a top-level
// callee holding a PyTorch pattern.
std::optional<Dict> detect_pytorch(const FunctionView& f) {
    const sv n = f.name;
    if (!starts_with_any(n, kPytorchPrefixes) && !kPytorchNameWordsSet.any_in(n) && !equals_any(n, kPytorchNames) &&
        !some_call_in(f, kPytorchCallSet)) {
        return std::nullopt;
    }
    Dict info;
    info.set_bool(k::is_model_function, contains(n, "model") || contains(n, "network"));
    // A function named exactly "forward" counts as both training and forward pass; "forward_step"
    // counts as neither.
    info.set_bool(k::is_training_function, contains(n, "train") || n == "forward");
    info.set_bool(k::is_forward_pass, n == "forward");
    info.set_bool(k::is_data_processing, contains(n, "data") || contains(n, "preprocess"));
    set_false(info, {k::uses_autograd, k::uses_cuda});
    List model_ops, tensor_ops, training_ops;
    info.set(k::model_operations, model_ops.ref());
    info.set(k::tensor_operations, tensor_ops.ref());
    info.set(k::training_operations, training_ops.ref());

    for (const std::string& c : f.top_level_calls) {
        switch (kPytorchRules.first_row_in(c)) {
        case TorchModel: model_ops.append_text(c); break;
        case TorchTensor: tensor_ops.append_text(c); break;
        case TorchAutograd:
            info.set_bool(k::uses_autograd, true);
            training_ops.append_text(c);
            break;
        // CUDA callees only set the flag and are not listed.
        case TorchCuda: info.set_bool(k::uses_cuda, true); break;
        default: break;
        }
    }
    return info;
}

namespace {

// --- scikit-learn ------------------------------------------------------------------------------------

constexpr sv kSklearnCalls[] = {
    "sklearn.", "fit(", "predict(", "transform(", "fit_transform(", "score(", "cross_val_score(", "GridSearchCV(",
    "RandomizedSearchCV(", "Pipeline(", "train_test_split(", "StandardScaler(", "MinMaxScaler(", "LabelEncoder(",
    "OneHotEncoder(", "LinearRegression(", "LogisticRegression(", "RandomForestClassifier(", "SVC(", "KMeans(",
    "PCA(", "TSNE(",
};
constexpr sv kSklearnNameWords[] = {
    "_model", "_classifier", "_regressor", "_cluster", "_preprocess", "_transform", "_fit", "_predict", "_score",
    "_cross_val", "_grid_search", "_pipeline",
};
constexpr PatternSet kSklearnNameWordsSet{words(kSklearnNameWords)};
constexpr PatternSet kSklearnCallSet{words(kSklearnCalls)};

enum SklearnRule : std::uint8_t { SkPipeline, SkCrossVal, SkSearch, SkPreprocess, SkFit, SkScore };
// First row wins: "cross_val_score" is SkCrossVal, so it lands in evaluation_ops and sets
// uses_cross_validation; "GridSearchCV" is SkSearch and "StandardScaler" is SkPreprocess.
constexpr Pattern kSklearnRuleWords[] = {
    {"Pipeline(", SkPipeline}, {"cross_val", SkCrossVal}, {"GridSearch", SkSearch}, {"RandomizedSearch", SkSearch},
    {"Scaler", SkPreprocess}, {"Encoder", SkPreprocess}, {"fit(", SkFit}, {"predict(", SkFit}, {"score(", SkScore},
};
constexpr PatternSet kSklearnRules{std::to_array(kSklearnRuleWords)};

}  // namespace

std::optional<Dict> detect_sklearn(const FunctionView& f) {
    const sv n = f.name;
    // scikit-learn has a single fixed prefix, tested directly.
    if (!n.starts_with("sklearn_") && !kSklearnNameWordsSet.any_in(n) && !some_call_in(f, kSklearnCallSet)) {
        return std::nullopt;
    }
    Dict info;
    // "train_classifier" sets is_ml_model; the call loop touches none of these three flags.
    info.set_bool(k::is_ml_model, contains(n, "model") || contains(n, "classifier") || contains(n, "regressor"));
    info.set_bool(k::is_preprocessing, contains(n, "preprocess") || contains(n, "transform"));
    info.set_bool(k::is_evaluation, contains(n, "score") || contains(n, "evaluate"));
    set_false(info, {k::uses_pipeline, k::uses_cross_validation, k::uses_grid_search});
    List model_ops, preprocessing_ops, evaluation_ops;
    info.set(k::model_operations, model_ops.ref());
    info.set(k::preprocessing_operations, preprocessing_ops.ref());
    info.set(k::evaluation_operations, evaluation_ops.ref());

    for (const std::string& c : f.top_level_calls) {
        switch (kSklearnRules.first_row_in(c)) {
        case SkPipeline:
            info.set_bool(k::uses_pipeline, true);
            model_ops.append_text(c);
            break;
        case SkCrossVal:
            info.set_bool(k::uses_cross_validation, true);
            evaluation_ops.append_text(c);
            break;
        case SkSearch:
            info.set_bool(k::uses_grid_search, true);
            model_ops.append_text(c);
            break;
        case SkPreprocess: preprocessing_ops.append_text(c); break;
        // Fitting and prediction both go to model_ops without setting a flag.
        case SkFit: model_ops.append_text(c); break;
        case SkScore: evaluation_ops.append_text(c); break;
        default: break;
        }
    }
    return info;
}

namespace {

// --- transformers ------------------------------------------------------------------------------------

constexpr sv kTransformersCalls[] = {
    "transformers.", "AutoTokenizer.", "AutoModel.", "AutoModelForSequenceClassification.", "AutoModelForCausalLM.",
    "BertTokenizer.", "BertModel.", "GPT2Tokenizer.", "GPT2Model.", "RobertaTokenizer.", "RobertaModel.",
    "T5Tokenizer.", "T5Model.", "pipeline(", "Trainer(", "TrainingArguments(", "tokenize(", "encode(", "decode(",
    "generate(", "from_pretrained(", "save_pretrained(",
};
constexpr sv kTransformersNameWords[] = {
    "_tokenizer", "_model", "_pipeline", "_trainer", "_bert", "_gpt", "_roberta", "_distilbert", "_t5", "_bart",
    "_encode", "_decode", "_generate", "_finetune",
};
constexpr PatternSet kTransformersNameWordsSet{words(kTransformersNameWords)};
constexpr PatternSet kTransformersCallSet{words(kTransformersCalls)};

enum HfRule : std::uint8_t { HfPipeline, HfTrainer, HfTokenizer, HfModel, HfTraining };
// Rows are tried in order, so "AutoTokenizer.from_pretrained" is a tokenizer operation through
// "Tokenizer" before the "Model" and "from_pretrained" row, while "AutoModel.from_pretrained" is a
// model operation.
constexpr Pattern kTransformersRuleWords[] = {
    {"pipeline(", HfPipeline}, {"Trainer(", HfTrainer}, {"Tokenizer", HfTokenizer}, {"tokenize", HfTokenizer},
    {"Model", HfModel}, {"from_pretrained", HfModel}, {"train(", HfTraining}, {"TrainingArguments", HfTraining},
};
constexpr PatternSet kTransformersRules{std::to_array(kTransformersRuleWords)};

// The model family named by a callee (first row wins), and by the function's name.
constexpr Pattern kCalleeModelWords[] = {{"Bert", 0}, {"GPT", 1}, {"Roberta", 2}, {"T5", 3}};
constexpr sv kCalleeModelTypes[] = {"BERT", "GPT", "RoBERTa", "T5"};
constexpr PatternSet kCalleeModels{std::to_array(kCalleeModelWords)};
constexpr Pattern kNameModelWords[] = {{"bert", 0}, {"gpt", 1}, {"t5", 2}};
constexpr sv kNameModelTypes[] = {"BERT", "GPT", "T5"};
constexpr PatternSet kNameModels{std::to_array(kNameModelWords)};

}  // namespace

std::optional<Dict> detect_transformers(const FunctionView& f) {
    const sv n = f.name;
    if (!n.starts_with("transformers_") && !kTransformersNameWordsSet.any_in(n) &&
        !some_call_in(f, kTransformersCallSet)) {
        return std::nullopt;
    }
    Dict info;
    // These name flags are set once and the loop never changes them.
    info.set_bool(k::is_nlp_model, contains(n, "model") || contains(n, "bert") || contains(n, "gpt"));
    info.set_bool(k::is_tokenization, contains(n, "tokenizer") || contains(n, "encode") || contains(n, "decode"));
    info.set_bool(k::is_training, contains(n, "train") || contains(n, "finetune"));
    info.set_bool(k::is_inference, contains(n, "predict") || contains(n, "generate"));
    set_false(info, {k::uses_pipeline, k::uses_trainer});
    // The name gives the first guess, so "gpt_generate" gives "GPT"; a callee naming a family in
    // the loop replaces it, and the last such callee wins.
    if (const int family = kNameModels.first_row_in(n); family >= 0) {
        info.set_text(k::model_type, kNameModelTypes[family]);
    } else {
        // With no family in the name the key is still present, holding None, until a callee names
        // one.
        info.set_none(k::model_type);
    }
    List model_ops, tokenizer_ops, training_ops;
    info.set(k::model_operations, model_ops.ref());
    info.set(k::tokenizer_operations, tokenizer_ops.ref());
    info.set(k::training_operations, training_ops.ref());

    for (const std::string& c : f.top_level_calls) {
        switch (kTransformersRules.first_row_in(c)) {
        case HfPipeline:
            info.set_bool(k::uses_pipeline, true);
            model_ops.append_text(c);
            break;
        case HfTrainer:
            info.set_bool(k::uses_trainer, true);
            training_ops.append_text(c);
            break;
        case HfTokenizer: tokenizer_ops.append_text(c); break;
        case HfModel: model_ops.append_text(c); break;
        case HfTraining: training_ops.append_text(c); break;
        default: break;
        }
        // Checked for every callee, whatever branch the switch took, so
        // "BertModel.from_pretrained" both lists a model operation and sets "BERT".
        if (const int family = kCalleeModels.first_row_in(c); family >= 0) {
            info.set_text(k::model_type, kCalleeModelTypes[family]);
        }
    }
    return info;
}

namespace {

// --- experiment tracking -------------------------------------------------------------------------------

constexpr sv kTrackingCalls[] = {
    "mlflow.", "mlflow.start_run(", "mlflow.end_run(", "mlflow.log_metric(", "mlflow.log_param(",
    "mlflow.log_artifact(", "mlflow.log_model(", "mlflow.set_experiment(", "mlflow.set_tag(", "mlflow.autolog(",
    "wandb.", "wandb.init(", "wandb.log(", "wandb.config", "wandb.watch(", "wandb.save(", "wandb.finish(",
    "wandb.sweep(", "wandb.agent(", "wandb.run",
};
constexpr sv kTrackingPrefixes[] = {"mlflow_", "wandb_"};
// Matched after an underscore anywhere in the name, so "start_run" and "batch_runner" both open
// the gate.
constexpr sv kTrackingNameWords[] = {
    "_experiment", "_run", "_log", "_track", "_metric", "_param", "_artifact", "_model_registry", "_sweep",
};
constexpr PatternSet kTrackingNameWordsSet{words(kTrackingNameWords)};
constexpr PatternSet kTrackingCallSet{words(kTrackingCalls)};

// One pass over a callee gives every word the tracking rules ask about.
enum TrackWord : std::uint8_t { Mlflow, Wandb, MlflowLog, MlflowExperiment, WandbLog, WandbExperiment, Tuning };
// One row per question, and "sweep" sits in two rows so a single match answers both; "log_" is the
// MLflow logging test while plain "log" is the wandb one.
constexpr Pattern kTrackingWords[] = {
    {"mlflow.", Mlflow}, {"wandb.", Wandb},
    {"log_", MlflowLog}, {"experiment", MlflowExperiment}, {"run", MlflowExperiment},
    {"log", WandbLog}, {"save", WandbLog}, {"init", WandbExperiment}, {"sweep", WandbExperiment},
    {"sweep", Tuning}, {"agent", Tuning},
};
constexpr PatternSet kTrackingRules{std::to_array(kTrackingWords)};

}  // namespace

std::optional<Dict> detect_mltracking(const FunctionView& f) {
    const sv n = f.name;
    if (!starts_with_any(n, kTrackingPrefixes) && !kTrackingNameWordsSet.any_in(n) &&
        !some_call_in(f, kTrackingCallSet)) {
        return std::nullopt;
    }
    Dict info;
    // Both system flags start false and only the loop below raises them.
    set_false(info, {k::uses_mlflow, k::uses_wandb});
    info.set_bool(k::is_experiment_tracking, contains(n, "experiment") || contains(n, "track"));
    // Needs "log" plus "model" or "artifact": "log_model" sets it, "log_metrics" does not.
    info.set_bool(k::is_model_logging, contains(n, "log") && (contains(n, "model") || contains(n, "artifact")));
    // The loop can raise this flag later but never lowers it.
    info.set_bool(k::is_hyperparameter_tuning, contains(n, "sweep") || contains(n, "hyperparameter"));
    List tracking_ops, logging_ops, experiment_ops;
    info.set(k::tracking_operations, tracking_ops.ref());
    info.set(k::logging_operations, logging_ops.ref());
    info.set(k::experiment_operations, experiment_ops.ref());

    for (const std::string& c : f.top_level_calls) {
        const std::uint64_t w = kTrackingRules.rows_in(c);
        auto has = [w](TrackWord word) { return (w >> word) & 1U; };
        // An MLflow callee goes to logging if it holds "log_", else to experiments if it holds
        // "experiment" or "run", else to tracking: "mlflow.log_metric" is logging,
        // "mlflow.start_run" is experiment and "mlflow.autolog" is tracking. A callee holding both
        // "mlflow." and "wandb." counts as MLflow only.
        if (has(Mlflow)) {
            info.set_bool(k::uses_mlflow, true);
            (has(MlflowLog) ? logging_ops : has(MlflowExperiment) ? experiment_ops : tracking_ops).append_text(c);
        } else if (has(Wandb)) {
            // wandb callees split the same way on "log" or "save", then "init" or "sweep":
            // "wandb.log" is logging, "wandb.init" is experiment and "wandb.config" is tracking.
            info.set_bool(k::uses_wandb, true);
            (has(WandbLog) ? logging_ops : has(WandbExperiment) ? experiment_ops : tracking_ops).append_text(c);
        }
        // Tuning is tested outside the system branches, so any callee holding "sweep" or "agent"
        // raises the flag, with or without an MLflow or wandb prefix.
        if (has(Tuning)) info.set_bool(k::is_hyperparameter_tuning, true);
    }
    return info;
}

}  // namespace vyr::detect
