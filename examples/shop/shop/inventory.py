"""Stock levels kept in memory."""

from collections import defaultdict
from typing import Dict

LOW_STOCK = 3


class Inventory:
    def __init__(self) -> None:
        self.levels: Dict[str, int] = defaultdict(int)

    def receive(self, sku: str, quantity: int) -> int:
        if quantity <= 0:
            raise ValueError("quantity must be positive")
        self.levels[sku] += quantity
        return self.levels[sku]

    def take(self, sku: str, quantity: int = 1) -> bool:
        if self.levels[sku] < quantity:
            return False
        self.levels[sku] -= quantity
        return True

    def low(self) -> list[str]:
        return sorted(sku for sku, level in self.levels.items() if level <= LOW_STOCK)
