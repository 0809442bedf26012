"""Orders, their lines and the service that prices and stores them."""

from __future__ import annotations

import json
import logging
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path
from typing import Iterable, Optional

logger = logging.getLogger(__name__)

MAX_LINES: int = 100
DEFAULT_CURRENCY = "EUR"
TAX_RATES: dict[str, float] = {"standard": 0.2, "reduced": 0.05}
RETRY_DELAY: float = 5


class OrderError(Exception):
    """Raised when an order cannot be placed."""


@dataclass
class OrderLine:
    sku: str
    quantity: int
    unit_price: Decimal

    @property
    def total(self) -> Decimal:
        return self.unit_price * self.quantity


@dataclass
class Order:
    order_id: str
    customer: str
    lines: list[OrderLine] = field(default_factory=list)
    currency: str = DEFAULT_CURRENCY

    def add_line(self, line: OrderLine) -> None:
        """Add a line.

        Raises OrderError when the order is full.
        """
        if len(self.lines) >= MAX_LINES:
            raise OrderError(f"order {self.order_id} has too many lines")
        self.lines.append(line)

    def subtotal(self) -> Decimal:
        return sum((line.total for line in self.lines), Decimal(0))


class OrderService:
    def __init__(self, storage_dir: Path, tax_rate: str = "standard"):
        self.storage_dir = storage_dir
        self.tax_rate = TAX_RATES.get(tax_rate, 0.2)
        self.placed = 0

    def total_with_tax(self, order: Order) -> Decimal:
        """Return the order total including tax."""
        return order.subtotal() * Decimal(str(1 + self.tax_rate))

    def place(self, order: Order, notify: Optional[str] = None) -> Path:
        """Store an order as JSON and return the file it was written to.

        param order: the order to store
        """
        if not order.lines:
            raise OrderError("empty order")
        path = self.storage_dir / f"{order.order_id}.json"
        payload = {
            "id": order.order_id,
            "customer": order.customer,
            "total": str(self.total_with_tax(order)),
        }
        try:
            with open(path, "w", encoding="utf-8") as handle:
                json.dump(payload, handle)
        except OSError as exc:
            logger.error("could not store order %s", order.order_id)
            raise OrderError(str(exc)) from exc
        self.placed += 1
        if notify:
            logger.info("order %s placed for %s", order.order_id, notify)
        return path


def bulk_totals(orders: Iterable[Order], minimum: Decimal = Decimal(0)) -> dict[str, Decimal]:
    """Subtotals of the orders whose subtotal reaches the minimum."""
    totals = {order.order_id: order.subtotal() for order in orders}
    return {key: value for key, value in totals.items() if value >= minimum}


async def fetch_orders(client, customer: str, *, limit: int = 10) -> list[dict]:
    response = await client.get(f"/customers/{customer}/orders", params={"limit": limit})
    return [item async for item in response.iter_json()]
