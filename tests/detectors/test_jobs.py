"""The background-job detector stage: gate, job types, decorators with Celery options,
parameters and the body pass."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing as t


def jobs(source: str):
    return t.run_data_stage("jobs", textwrap.dedent(source))


def jobs_of_body(body: str, name: str = "compute", header: str = ""):
    lines = "\n".join("    " + line for line in textwrap.dedent(body).strip().splitlines())
    return jobs(f"{header}def {name}():\n{lines}\n")


RECORD_KEYS = [
    "job_system", "job_type", "is_celery_task", "is_rq_job", "is_dramatiq_actor", "is_scheduled_job",
    "is_periodic_task", "is_async_job", "is_ray_task", "is_dask_task", "is_prefect_flow", "is_airflow_dag",
    "has_retry_logic", "has_queue_operations", "has_error_handling", "has_job_chaining", "has_self_param",
    "has_context_param", "has_queue_param", "has_job_param", "job_params", "task_options", "job_operations",
    "queue_operations", "retry_patterns", "error_handling_patterns", "chaining_patterns",
]


def test_record_keys_and_defaults():
    record = jobs("def run():\n    pass\n")
    assert list(record) == RECORD_KEYS
    assert (record["job_system"], record["job_type"]) == ("unknown", "unknown")
    assert not any(v for v in record.values() if isinstance(v, bool))
    assert record["task_options"] == {} and record["job_params"] == []


@pytest.mark.parametrize(
    ("name", "job_type", "flags"),
    [
        ("process_payment_task", "task", []),  # the task row comes before the process row
        ("queue_worker", "worker", []),  # the worker row comes before the queue row
        ("cleanup_periodic_task", "periodic_task", ["is_periodic_task"]),
        ("report_task_cron", "periodic_task", ["is_periodic_task"]),
        ("scheduled_report_task", "scheduled_job", ["is_scheduled_job"]),
        ("cron_job", "cron_job", ["is_scheduled_job"]),
        ("handle_upload", "handler", []),
        ("schedule_backup", "scheduled", ["is_scheduled_job"]),
        ("background_sync", "background", []),
        ("async_fetch", "async", ["is_async_job"]),
        ("perform", "unknown", []),
    ],
)
def test_job_type_from_name(name, job_type, flags):
    record = jobs(f"def {name}():\n    pass\n")
    assert record["job_type"] == job_type
    assert {key for key, value in record.items() if value is True} == set(flags)


def test_queue_name_flag_is_recomputed_from_the_body():
    assert jobs("def queue_emails():\n    pass\n")["job_type"] == "queue"
    assert jobs("def queue_emails():\n    pass\n")["has_queue_operations"] is False
    record = jobs("def queue_emails():\n    email_queue.put(msg)\n")
    assert record["has_queue_operations"] is True and record["queue_operations"] == ["email_queue.put"]


@pytest.mark.parametrize(
    ("decorator", "system", "job_type", "flags"),
    [
        ("@shared_task", "celery", "task", ["is_celery_task"]),
        ("@app.task", "celery", "celery_task", ["is_celery_task"]),
        ("@celery.task(bind=True)", "celery", "celery_task", ["is_celery_task", "has_self_param"]),
        ("@app.periodic_task(run_every=60)", "celery", "task", ["is_celery_task", "is_periodic_task"]),
        # only final identifiers count, so Huey's periodic_task reads as Celery's
        ("@huey.periodic_task(crontab())", "celery", "task", ["is_celery_task", "is_periodic_task"]),
        ("@job('default')", "rq", "task", ["is_rq_job"]),
        ("@dramatiq.actor", "dramatiq", "dramatiq_actor", ["is_dramatiq_actor"]),
        ("@scheduler.scheduled_job('interval', minutes=5)", "apscheduler", "task", ["is_scheduled_job"]),
        ("@async_task", "django-q", "task", ["is_async_job"]),
        ("@cron_job(hour=1)", "arq", "task", ["is_scheduled_job", "is_async_job"]),
        # a name containing "arq" meets the "rq" row first
        ("@arq_worker", "rq", "task", ["is_rq_job"]),
        ("@my_cron", "unknown", "task", ["is_periodic_task"]),
        ("@broker.task()", "celery", "celery_task", ["is_celery_task"]),
        ("@taskiq_task", "taskiq", "task", []),
    ],
)
def test_decorators(decorator, system, job_type, flags):
    record = jobs(f"{decorator}\ndef send_report_task():\n    pass\n")
    assert (record["job_system"], record["job_type"]) == (system, job_type)
    assert {key for key, value in record.items() if value is True} == set(flags)


@pytest.mark.parametrize(
    ("decorator", "self_param", "options"),
    [
        (
            '@app.task(routing_key="email.send", bind=True, max_retries=3, queue="emails")',
            True,
            {"queue": "emails", "routing_key": "email.send"},
        ),
        ('@shared_task(queue="reports")', False, {"queue": "reports"}),
        ("@shared_task(bind=False, queue=QUEUE_NAME)", False, {}),
        # only the Celery task decorators carry options
        ('@periodic_task(queue="beat")', False, {}),
    ],
)
def test_celery_options(decorator, self_param, options):
    record = jobs(f"{decorator}\ndef send_email_task(user_id):\n    pass\n")
    assert record["has_self_param"] is self_param
    assert record["task_options"] == options
    assert list(record["task_options"]) == list(options)


def test_retry_options_are_overridden_by_the_body():
    decorator = "@shared_task(autoretry_for=(IOError,), retry_backoff=True)"
    assert jobs(f"{decorator}\ndef sync_task():\n    pass\n")["has_retry_logic"] is False
    assert jobs(f"{decorator}\ndef sync_task():\n    self.retry(exc=e)\n")["has_retry_logic"] is True


@pytest.mark.parametrize(
    ("params", "job_params", "flags"),
    [
        ("self, ctx", ["ctx"], ["has_self_param", "has_context_param"]),
        ("job_context", ["job_context"], ["has_context_param"]),
        ("job_queue", ["job_queue"], ["has_queue_param"]),
        ("task_id, payload", ["task_id", "payload"], ["has_job_param"]),
    ],
)
def test_parameters(params, job_params, flags):
    record = jobs(f"def run_task({params}):\n    pass\n")
    assert record["job_params"] == job_params
    for flag in ["has_self_param", "has_context_param", "has_queue_param", "has_job_param"]:
        assert record[flag] is (flag in flags)


def test_function_without_parameter_node_lists_no_parameters():
    fn = ast.FunctionDef(name="run_task", args=ast.arguments(), body=[ast.Pass()], decorator_list=[])
    del fn.args  # no parameter node
    record = t.run_data_stage("jobs", ast.Module(body=[fn], type_ignores=[]))
    assert record["job_type"] == "task" and record["job_params"] == []


@pytest.mark.parametrize(
    ("call", "system", "flag"),
    [
        ("ray.get(refs)", "ray", "is_ray_task"),
        ("ray.wait(refs)", "ray", "is_ray_task"),
        ("dask.compute(x)", "dask", "is_dask_task"),
        ("client.gather(futures)", "dask", "is_dask_task"),
        ("my_flow.run()", "prefect", "is_prefect_flow"),
        ("airflow.models.Variable.get(key)", "airflow", "is_airflow_dag"),
    ],
)
def test_framework_calls(call, system, flag):
    record = jobs_of_body(f"x = {call}", name="run_job")
    assert (record["job_system"], record[flag]) == (system, True)
    assert record["job_operations"] == [call.split("(")[0]]


def test_body_pass_lists():
    record = jobs_of_body(
        """
        self.retry(countdown=5)
        celery.chain(a, b)
        response.raise_for_status()
        try:
            work_queue.enqueue(job)
        except Exception:
            pass
        for item in items:
            group(item)
        """,
        name="run_job",
    )
    assert record["retry_patterns"] == ["self.retry"]
    assert record["chaining_patterns"] == ["celery.chain", "group"]
    # the handler marker comes at the Try, before the calls of its body
    assert record["error_handling_patterns"] == ["response.raise_for_status", "try_except"]
    assert record["queue_operations"] == ["work_queue.enqueue"]
    assert record["job_operations"] == []
    for flag in ["has_retry_logic", "has_queue_operations", "has_error_handling", "has_job_chaining"]:
        assert record[flag] is True


def test_try_orelse_counts_for_the_gate_but_not_the_pass():
    record = jobs_of_body(
        """
        try:
            pass
        except ValueError:
            pass
        else:
            background_refresh()
            self.retry()
        """
    )
    assert record is not None
    assert record["error_handling_patterns"] == ["try_except"]
    assert record["retry_patterns"] == []


@pytest.mark.parametrize(
    ("body", "fires"),
    [
        ("work_queue.put(item)", True),
        ("q.put(item)", False),
        ("task.run()", True),
        ("x = job.status", True),  # an attribute value counts
        ("asyncio.run(main())", True),  # "async" together with "run"
        ("schedule.every(10)", True),
        ("x = ctx.job_try", True),
        ("logger.info(x)", False),
        ("with pool:\n    task.run()", False),
    ],
)
def test_gate_by_body_scan(body, fires):
    assert (jobs_of_body(body) is not None) is fires


def test_example_file(example_facts):
    facts = example_facts("tasks.py", "jobs")
    assert facts["charge_card_task"] == {
        "job_system": "celery", "job_type": "celery_task", "is_celery_task": True, "has_error_handling": True,
        "has_self_param": True, "job_params": ["order_id"],
        "task_options": {"queue": "billing", "routing_key": "billing.charge"},
        "error_handling_patterns": ["try_except"],
    }
    assert facts["send_report_task"] == {
        "job_system": "celery", "job_type": "task", "is_celery_task": True, "job_params": ["report_id"],
    }
    assert facts["cleanup_periodic_task"]["job_type"] == "periodic_task"
    assert facts["cleanup_periodic_task"]["task_options"] == {"queue": "maintenance"}
    assert facts["export_job"]["queue_operations"] == ["export_queue.enqueue"]
    assert facts["export_job"]["has_context_param"] is True
    assert facts["resize_image"]["job_type"] == "dramatiq_actor"
    assert facts["process_batches"]["job_operations"] == ["ray.get"]
    assert facts["process_batches"]["job_type"] == "processor"
