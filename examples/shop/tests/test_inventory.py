from shop.inventory import Inventory


def test_receive_then_take():
    inventory = Inventory()
    inventory.receive("apple", 5)
    assert inventory.take("apple", 2)
    assert inventory.levels["apple"] == 3


def test_take_more_than_stock():
    assert not Inventory().take("pear")
