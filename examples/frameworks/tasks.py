"""Background work for the shop: Celery tasks, an RQ job, a Dramatiq actor and Ray fan-out."""

from __future__ import annotations

import dramatiq
import ray
from celery import chain, shared_task
from rq import get_current_job

from shop.app import celery_app
from shop.reports import build_report, render_pdf


@celery_app.task(bind=True, max_retries=5, queue="billing", routing_key="billing.charge")
def charge_card_task(self, order_id: int) -> None:
    try:
        payments.charge(order_id)
    except payments.TemporaryError as exc:
        self.retry(exc=exc, countdown=30)


@shared_task
def send_report_task(report_id: int) -> None:
    report = build_report(report_id)
    chain(render_pdf.s(report), upload_pdf.s()).apply_async()


@shared_task(queue="maintenance")
def cleanup_periodic_task() -> None:
    for session in expired_sessions():
        session.delete()


def export_job(ctx, export_id: int) -> None:
    job = get_current_job()
    job.meta["progress"] = 0
    export_queue.enqueue(write_export, export_id)


@dramatiq.actor(max_retries=3)
def resize_image(path: str) -> None:
    images.resize(path, width=800)


def process_batches(batches):
    refs = [score_batch.remote(b) for b in batches]
    results = ray.get(refs)
    return sum(results)
