"""Data access for a small shop: Django managers, a SQLAlchemy repository and a Redis cache."""

from __future__ import annotations

import json
from typing import Optional

import redis
from django.db import transaction
from sqlalchemy.orm import Session

from shop.models import Customer, Order

cache = redis.Redis(host="localhost", port=6379)


def get_customer(customer_id: int) -> Optional[Customer]:
    return Customer.objects.filter(pk=customer_id).first()


def list_open_orders(customer_id: int):
    orders = Order.objects.select_related("customer")
    return list(orders.filter(customer_id=customer_id, closed=False))


@transaction.atomic
def create_order(customer: Customer, items: list[dict]) -> Order:
    order = Order.objects.create(customer=customer)
    for item in items:
        order.lines.create(**item)
    order.full_clean()
    order.save()
    return order


def update_customer_email(session: Session, customer_id: int, email: str) -> None:
    customer = session.get(Customer, customer_id)
    if customer is None:
        raise LookupError(customer_id)
    customer.email = email
    session.add(customer)
    session.commit()


def search_orders(db_session: Session, search_text: str):
    query = db_session.query(Order).outerjoin(Customer)
    return query.filter(Customer.name.contains(search_text)).all()


def cache_customer(customer: Customer) -> None:
    redis.set(f"customer:{customer.pk}", json.dumps({"name": customer.name}), ex=300)


def run_schema_migration(conn) -> None:
    cursor = conn.cursor()
    cursor.execute("ALTER TABLE orders ADD COLUMN note TEXT")
    conn.commit()
