// Background-job detector (stage 6): tasks, jobs, actors and scheduled work of Celery, RQ,
// Dramatiq, APScheduler, django-q, arq, taskiq, Huey, Ray, Dask, Prefect and Airflow. Writes
// the job_info record.
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/arguments.hpp"
#include "detectors/data.hpp"
#include "detectors/data_keys.hpp"
#include "detectors/data_patterns.hpp"
#include "detectors/data_walk.hpp"

namespace vyr::detect {
namespace {

using namespace data;
namespace k = data_key;
using sv = std::string_view;

// --- the gate ------------------------------------------------------------------------------------

constexpr sv kDecoratorEquals[] = {
    "app.task", "task", "celery.task", "shared_task", "periodic_task", "job", "rq.job", "actor", "dramatiq.actor",
    "scheduled_job", "cron", "interval", "async_task", "schedule", "arq.cron", "cron_job", "broker.task",
    "taskiq.task", "huey.task", "huey.periodic_task",
};
// A decorator whose name contains any of these words opens the gate even when it equals none of
// kDecoratorEquals; short entries such as "rq" also match inside longer names.
constexpr sv kDecoratorContains[] = {
    "task", "job", "worker", "async", "queue", "schedule", "cron", "periodic",
    "background", "celery", "dramatiq", "huey", "rq", "arq", "taskiq",
};
constexpr PatternSet kDecoratorContainsSet{words(kDecoratorContains)};
// Name gate: a name opens it with one of these prefixes, one of the suffixes below, a contained
// word of kNameContains or an exact kNameEquals entry; for example "send_email_task" passes by its
// suffix.
constexpr sv kNamePrefixes[] = {
    "task_", "job_", "worker_", "async_", "process_", "handle_",
    "queue_", "schedule_", "background_", "periodic_", "cron_",
};
constexpr sv kNameSuffixes[] = {
    "_task", "_job", "_worker", "_async", "_process", "_handler",
    "_queue", "_scheduled", "_background", "_periodic", "_cron",
};
// The underscore-wrapped words match only inside a name, so "run_task_now" passes here while
// "task_x" is left to the prefix list.
constexpr sv kNameContains[] = {
    "_task_", "_job_", "_worker_", "_async_", "_process_", "_handle_", "_queue_", "_schedule_", "_background_",
    "_periodic_", "_cron_", "celery", "dramatiq", "huey", "rq", "arq", "taskiq", "scheduler",
};
constexpr PatternSet kNameContainsSet{words(kNameContains)};
// Whole-name matches only: "run" passes but "runner" does not.
constexpr sv kNameEquals[] = {
    "task", "job", "worker", "process", "handle", "queue", "schedule", "execute", "run", "perform",
};

// A call does job work when its callee contains one of these...
constexpr sv kJobCallPatterns[] = {
    ".delay(", ".apply_async(", ".retry(", ".replace(", ".revoke(", ".send_task(", "celery.send_task(",
    "current_task", "task_id", "bind=True", ".enqueue(", ".enqueue_at(", ".enqueue_in(", "Queue(", "Worker(",
    "job.cancel(", "job.requeue(", "get_current_job(", ".send(", ".send_with_options(", "dramatiq.actor",
    "get_broker(", "set_broker(", "scheduler.add_job(", "scheduler.remove_job(", "scheduler.modify_job(",
    "scheduler.pause_job(", "scheduler.resume_job(", "scheduler.start(", "scheduler.shutdown(",
    "BackgroundScheduler(", "AsyncIOScheduler(", "async_task(", "schedule(", "result(", "fetch(", "count_group(",
    "delete_group(", "arq.cron(", "ctx.job_id", "ctx.job_try", "ctx.enqueue_time", "broker.task(", "task.kiq(",
    "task.kicker(", "huey.task(", "huey.periodic_task(", "huey.crontab(",
};
// Pins the number of patterns, so any change to the list fails the build until this count is
// updated as well.
static_assert(std::size(kJobCallPatterns) == 48);

// ...or one of these words, alone (row Direct) or with a word of the paired row.
enum JobWord : std::uint8_t { Direct, Queue, QueueVerb, Task, TaskVerb, Job, JobVerb, Async, AsyncVerb };
// "run", "execute" and "process" sit in both TaskVerb and AsyncVerb, so one occurrence can
// complete either pair; since "enqueue" contains "queue", a callee such as "q.enqueue" fills both
// Queue and QueueVerb by itself.
constexpr Pattern kJobCallWords[] = {
    {"background", Direct}, {"schedule", Direct}, {"cron", Direct}, {"periodic", Direct}, {"interval", Direct},
    {"queue", Queue}, {"add", QueueVerb}, {"put", QueueVerb}, {"enqueue", QueueVerb}, {"push", QueueVerb},
    {"task", Task}, {"run", TaskVerb}, {"execute", TaskVerb}, {"perform", TaskVerb}, {"process", TaskVerb},
    {"job", Job}, {"start", JobVerb}, {"stop", JobVerb}, {"cancel", JobVerb}, {"retry", JobVerb}, {"status", JobVerb},
    {"async", Async}, {"run", AsyncVerb}, {"execute", AsyncVerb}, {"process", AsyncVerb},
};
constexpr PatternSet kJobCalls{concat(words(kJobCallPatterns), std::to_array(kJobCallWords))};

// Takes the mask of every row found in the callee and fires on any Direct word or any complete
// noun-verb pair; "job.retry" fires through Job and JobVerb, while "job.get" does not.
bool is_job_call(sv c) {
    const std::uint64_t w = kJobCalls.rows_in(c);
    // Bit i of the mask is set when a word of row i occurs in the callee.
    auto has = [w](JobWord word) { return (w >> word) & 1U; };
    return has(Direct) || (has(Queue) && has(QueueVerb)) || (has(Task) && has(TaskVerb)) ||
           (has(Job) && has(JobVerb)) || (has(Async) && has(AsyncVerb));
}

bool gate_by_name(sv n) {
    return starts_with_any(n, kNamePrefixes) || ends_with_any(n, kNameSuffixes) || kNameContainsSet.any_in(n) ||
           equals_any(n, kNameEquals);
}

// --- flags ------------------------------------------------------------------------------------------

enum Flag : unsigned {
    // Single-bit values, combined with | in the name and decorator rows; None sets nothing.
    None = 0,
    Celery = 1U << 0,
    Rq = 1U << 1,
    Dramatiq = 1U << 2,
    Scheduled = 1U << 3,
    Periodic = 1U << 4,
    AsyncJob = 1U << 5,
    QueueOps = 1U << 6,
};

// Only ever writes true, so flags from the name and from several decorators accumulate and none is
// cleared here.
void set_flags(Dict& info, unsigned flags) {
    if (flags & Celery) info.set_bool(k::is_celery_task, true);
    if (flags & Rq) info.set_bool(k::is_rq_job, true);
    if (flags & Dramatiq) info.set_bool(k::is_dramatiq_actor, true);
    if (flags & Scheduled) info.set_bool(k::is_scheduled_job, true);
    if (flags & Periodic) info.set_bool(k::is_periodic_task, true);
    if (flags & AsyncJob) info.set_bool(k::is_async_job, true);
    if (flags & QueueOps) info.set_bool(k::has_queue_operations, true);
}

// --- the job type from the function name --------------------------------------------------------

// The first row whose word the name contains applies.
struct NameRow {
    sv word;
    sv job_type;
    unsigned flags;
};
// Order decides: "process_job" reaches the "job" row before the "process" row and gets job_type
// "job", and a name holding both "task" and "async" is a "task" without the AsyncJob flag from
// this table.
constexpr NameRow kNameRows[] = {
    {"task", "task", None},          {"job", "job", None},
    {"worker", "worker", None},      {"process", "processor", None},
    {"handle", "handler", None},     {"queue", "queue", QueueOps},
    {"schedule", "scheduled", Scheduled}, {"background", "background", None},
    {"async", "async", AsyncJob},
};

// Applies the first matching row, then refines two of them: a "task" name that also contains
// "periodic" or "cron" becomes "periodic_task", tested before "scheduled" (so "scheduled_task"
// becomes "scheduled_job"), and a "job" name with "cron" becomes "cron_job" marked scheduled, as
// in "nightly_cron_job".
void classify_name(Dict& info, sv n) {
    for (const NameRow& row : kNameRows) {
        if (!contains(n, row.word)) continue;
        info.set_text(k::job_type, row.job_type);
        set_flags(info, row.flags);
        if (row.word == "task") {
            if (contains(n, "periodic") || contains(n, "cron")) {
                info.set_bool(k::is_periodic_task, true);
                info.set_text(k::job_type, "periodic_task");
            } else if (contains(n, "scheduled")) {
                info.set_bool(k::is_scheduled_job, true);
                info.set_text(k::job_type, "scheduled_job");
            }
        } else if (row.word == "job" && contains(n, "cron")) {
            info.set_bool(k::is_scheduled_job, true);
            info.set_text(k::job_type, "cron_job");
        }
        // Later rows are never tried once one has matched.
        return;
    }
}

// --- decorators -----------------------------------------------------------------------------------

// Per decorator, the first matching row applies. Decorator names are final identifiers, so
// the dotted names here never match; they stay for completeness of the vocabulary.
struct DecoratorRow {
    bool exact;  // equality with one of `names`, else containment
    std::array<sv, 3> names;
    sv system;    // empty: unchanged
    unsigned flags;
    sv job_type;  // empty: unchanged
    bool celery_options = false;  // the decorator's keywords refine the record
};
// Exact rows come before containment rows, so a decorator named "periodic_task" takes the Celery
// row with the Celery and Periodic flags; an exact "job" means RQ and an exact "cron" means
// APScheduler.
constexpr DecoratorRow kDecoratorRows[] = {
    {true, {"app.task", "task", "celery.task"}, "celery", Celery, "celery_task", true},
    {true, {"shared_task"}, "celery", Celery, {}, true},
    {true, {"periodic_task"}, "celery", Celery | Periodic, {}},
    {true, {"job", "rq.job"}, "rq", Rq, {}},
    {true, {"actor", "dramatiq.actor"}, "dramatiq", Dramatiq, "dramatiq_actor"},
    {true, {"scheduled_job", "cron", "interval"}, "apscheduler", Scheduled, {}},
    {true, {"async_task"}, "django-q", AsyncJob, {}},
    {true, {"schedule"}, "django-q", Scheduled, {}},
    {true, {"arq.cron", "cron_job"}, "arq", Scheduled | AsyncJob, {}},
    {true, {"broker.task", "taskiq.task"}, "taskiq", None, {}},
    {true, {"huey.task"}, "huey", None, {}},
    {true, {"huey.periodic_task"}, "huey", Periodic, {}},
    {false, {"celery"}, "celery", Celery, {}},
    {false, {"rq"}, "rq", Rq, {}},
    {false, {"dramatiq"}, "dramatiq", Dramatiq, {}},
    {false, {"huey"}, "huey", None, {}},
    {false, {"arq"}, "arq", None, {}},
    {false, {"taskiq"}, "taskiq", None, {}},
    {false, {"schedule", "cron", "periodic"}, {}, Periodic, {}},
    {false, {"async"}, {}, AsyncJob, {}},
};

// The keywords of a Celery task decorator: bind=True gives the task its self parameter,
// retry settings mean retry logic, and the string queue and routing key are task options.
void apply_celery_options(Dict& info, Dict& task_options, const DecoratorView& d) {
    // A bare decorator without parentheses has no keywords to read.
    if (!d.is_call) return;
    const CallArguments call = call_arguments(d.expr);
    const ArgValue* queue = nullptr;
    const ArgValue* routing_key = nullptr;
    for (const auto& [keyword, value] : call.kwargs) {
        if (keyword == "bind") {
            // Only the literal True counts; bind=1 or a variable leaves the flag as it was.
            if (value.type == ArgValue::Type::Constant && value.constant.get() == Py_True) {
                info.set_bool(k::has_self_param, true);
            }
        } else if (keyword == "max_retries" || keyword == "autoretry_for" || keyword == "retry_backoff") {
            info.set_bool(k::has_retry_logic, true);
        } else if (keyword == "queue") {
            // The pointer stays valid because call outlives its use below.
            queue = &value;
        } else if (keyword == "routing_key") {
            routing_key = &value;
        }
    }
    // Only values of type String are recorded; any other queue value is left out of task_options.
    if (queue != nullptr && queue->type == ArgValue::Type::String) task_options.set_text(k::queue, queue->text);
    if (routing_key != nullptr && routing_key->type == ArgValue::Type::String) {
        task_options.set_text(k::routing_key, routing_key->text);
    }
}

// --- the body pass ----------------------------------------------------------------------------------

// The framework a call belongs to; the first matching row wins.
enum FrameworkRow : std::uint8_t { Ray, Dask, Prefect, Airflow };
// Indexed by FrameworkRow, so its order must stay in step with that enum.
constexpr sv kFrameworkSystems[] = {"ray", "dask", "prefect", "airflow"};
// Rows are tried in order, so "ray.get" is Ray and "client.submit" is Dask; "airflow." catches any
// other airflow callee.
constexpr Pattern kFrameworkCallWords[] = {
    {"ray.remote", Ray}, {"ray.get", Ray}, {"ray.put", Ray}, {"ray.wait", Ray},
    {"dask.delayed", Dask}, {"dask.compute", Dask}, {"client.submit", Dask}, {"client.map", Dask},
    {"client.scatter", Dask}, {"client.gather", Dask},
    {"flow.run", Prefect}, {"task.submit", Prefect},
    {"dag.add_task", Airflow}, {"airflow.", Airflow},
};
constexpr PatternSet kFrameworkCalls{std::to_array(kFrameworkCallWords)};

// Maps a FrameworkRow to its flag key; any other row value, as well as Airflow, yields the Airflow
// key.
PyObject* framework_flag(int row) {
    switch (row) {
    case Ray: return k::is_ray_task;
    case Dask: return k::is_dask_task;
    case Prefect: return k::is_prefect_flow;
    default: return k::is_airflow_dag;
    }
}

// Words of the lists every call may land in, one row per list.
enum PassList : std::uint8_t { Retry, QueueList, Chaining, ErrorHandling };
// A callee may fall into several lists at once: "queue.retry" counts under both Retry and
// QueueList.
constexpr Pattern kPassListWords[] = {
    {"retry", Retry}, {"queue", QueueList}, {"enqueue", QueueList},
    {"chain", Chaining}, {"group", Chaining}, {"chord", Chaining},
    {"raise", ErrorHandling}, {"exception", ErrorHandling},
};
constexpr PatternSet kPassWords{std::to_array(kPassListWords)};

// --- the record ----------------------------------------------------------------------------------

Dict build_job_info(const FunctionView& f, const BodyWalk& walk) {
    // Starts every key at a default so the record has the same shape whatever matches, then layers
    // the name, the decorators, the parameters and the body pass on top, each later step able to
    // overwrite text fields set before it.
    Dict info;
    info.set_text(k::job_system, "unknown");
    info.set_text(k::job_type, "unknown");
    for (PyObject* key : {k::is_celery_task, k::is_rq_job, k::is_dramatiq_actor, k::is_scheduled_job,
                          k::is_periodic_task}) {
        info.set_bool(key, false);
    }
    // The async flag starts from the def itself; later steps only raise it to true.
    info.set_bool(k::is_async_job, f.is_async);
    for (PyObject* key : {k::is_ray_task, k::is_dask_task, k::is_prefect_flow, k::is_airflow_dag, k::has_retry_logic,
                          k::has_queue_operations, k::has_error_handling, k::has_job_chaining, k::has_self_param,
                          k::has_context_param, k::has_queue_param, k::has_job_param}) {
        info.set_bool(key, false);
    }
    List job_params;
    Dict task_options;
    info.set(k::job_params, job_params.ref());
    info.set(k::task_options, task_options);

    // Name first, so a matching decorator can replace the job_type and system it set.
    classify_name(info, f.name);

    // Every decorator is scanned, and a later decorator's system or job_type replaces an earlier
    // one's.
    for (const DecoratorView& d : f.decorators) {
        for (const DecoratorRow& row : kDecoratorRows) {
            if (!matches_any(d.name, row.exact, row.names)) continue;
            if (!row.system.empty()) info.set_text(k::job_system, row.system);
            set_flags(info, row.flags);
            if (!row.job_type.empty()) info.set_text(k::job_type, row.job_type);
            if (row.celery_options) apply_celery_options(info, task_options, d);
            break;
        }
    }

    // For each positional parameter, self only sets its flag and is not listed; the others are
    // listed and then classified by the first test that hits, so "job_queue" counts as a queue
    // parameter, not a job one.
    for_each_positional(f.node, ParamReads::Tolerant, [&](PyObject*, PyObject* arg, sv p) {
        if (p == "self") {
            info.set_bool(k::has_self_param, true);
            return;
        }
        job_params.append(arg);
        if (contains(p, "context") || contains(p, "ctx")) {
            info.set_bool(k::has_context_param, true);
        } else if (contains(p, "queue")) {
            info.set_bool(k::has_queue_param, true);
        } else if (contains(p, "job") || contains(p, "task")) {
            info.set_bool(k::has_job_param, true);
        }
    });

    // The pass does not enter the orelse of a Try.
    List operations, queue_ops, retries, errors, chaining;
    for (const BodyStep& step : walk.steps) {
        // Steps inside the else block of a try statement are skipped entirely.
        if (step.in_try_orelse) continue;
        if (step.type == BodyStep::Type::TryHandlers) {
            // Each TryHandlers step adds one "try_except" entry, which alone makes
            // has_error_handling true.
            errors.append_text("try_except");
            continue;
        }
        const sv c = step.name;
        Callee callee(c);
        // A framework callee also sets job_system, replacing any system from the decorators; with
        // several framework calls the last one in walk order decides.
        if (const int row = kFrameworkCalls.first_row_in(c); row >= 0) {
            info.set_text(k::job_system, kFrameworkSystems[row]);
            info.set_bool(framework_flag(row), true);
            callee.add_to(operations);
        }
        // The four list tests are independent; a callee can land in none, one or several lists.
        const std::uint64_t w = kPassWords.rows_in(c);
        if (w & (1U << Retry)) callee.add_to(retries);
        if (w & (1U << QueueList)) callee.add_to(queue_ops);
        if (w & (1U << Chaining)) callee.add_to(chaining);
        if (w & (1U << ErrorHandling)) callee.add_to(errors);
    }
    // These four flags come from the lists alone and replace whatever the name row or the Celery
    // options set earlier.
    info.set_bool(k::has_retry_logic, retries.size() > 0);
    info.set_bool(k::has_queue_operations, queue_ops.size() > 0);
    info.set_bool(k::has_error_handling, errors.size() > 0);
    info.set_bool(k::has_job_chaining, chaining.size() > 0);
    info.set(k::job_operations, operations.ref());
    info.set(k::queue_operations, queue_ops.ref());
    info.set(k::retry_patterns, retries.ref());
    info.set(k::error_handling_patterns, errors.ref());
    info.set(k::chaining_patterns, chaining.ref());
    return info;
}

}  // namespace

// The heading gate is any listed decorator or a matching name; walk_if_fired gets that result
// together with is_job_call as the per-call test, and no walk means no record.
std::optional<Dict> detect_jobs(const FunctionView& f) {
    const bool by_heading = some_decorator(f, kDecoratorEquals, kDecoratorContainsSet) || gate_by_name(f.name);
    const std::optional<BodyWalk> walk = walk_if_fired(f, by_heading, &is_job_call);
    if (!walk) return std::nullopt;
    return build_job_info(f, *walk);
}

}  // namespace vyr::detect
