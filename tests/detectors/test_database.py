"""The database detector stage: gate, name roles, decorators, parameters and the body pass."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing as t


def database(source: str):
    return t.run_data_stage("database", textwrap.dedent(source))


def database_of_body(body: str, name: str = "handler", header: str = "", params: str = ""):
    """The record of a function named `name` whose body is `body` (one statement per line)."""
    lines = "\n".join("    " + line for line in textwrap.dedent(body).strip().splitlines())
    return database(f"{header}def {name}({params}):\n{lines}\n")


RECORD_KEYS = [
    "function_type", "crud_type", "detected_orm", "is_model_method", "is_crud_operation",
    "is_query_function", "is_validation_function", "is_migration_function", "is_transaction_function",
    "is_async_database", "has_database_operations", "uses_raw_sql", "has_relationships", "has_validation",
    "transaction_type", "validation_type", "model_method_type", "has_model_params", "has_session_params",
    "has_connection_params", "has_query_params", "model_params", "session_params", "connection_params",
    "query_params", "database_operations", "orm_methods", "sql_queries", "validation_patterns",
    "relationship_patterns",
]


def test_record_keys_and_defaults():
    record = database("def backup():\n    pass\n")
    assert list(record) == RECORD_KEYS
    assert record["function_type"] == "unknown" and record["detected_orm"] == "unknown"
    assert record["crud_type"] is None and record["transaction_type"] is None
    assert not any(v for v in record.values() if isinstance(v, bool))
    assert all(record[k] == [] for k in RECORD_KEYS[21:])


@pytest.mark.parametrize(
    ("name", "function_type", "crud_type", "flag"),
    [
        ("get_user", "crud", "read", "is_crud_operation"),
        ("user_get", "crud", "read", "is_crud_operation"),
        ("get", "crud", "read", "is_crud_operation"),
        ("create_order", "crud", "create", "is_crud_operation"),
        ("remove_item", "crud", "delete", "is_crud_operation"),
        ("row_upsert", "crud", "upsert", "is_crud_operation"),
        ("save", "crud", "save", "is_crud_operation"),
        ("search_users", "query", None, "is_query_function"),
        ("validate_email", "validation", None, "is_validation_function"),
        ("run_migration", "migration", None, "is_migration_function"),
        ("build_schema", "migration", None, "is_migration_function"),
        ("atomic_transfer", "transaction", None, "is_transaction_function"),
        ("user_model", "model_method", None, "is_model_method"),
        # starts like a read and ends like a create: the create row comes first
        ("get_or_create", "crud", "create", "is_crud_operation"),
    ],
)
def test_name_roles(name, function_type, crud_type, flag):
    record = database(f"def {name}():\n    pass\n")
    assert (record["function_type"], record["crud_type"]) == (function_type, crud_type)
    assert {key for key, value in record.items() if value is True} == {flag}


@pytest.mark.parametrize(
    "source",
    [
        "def compute(x):\n    return x + 1\n",
        # statements the scan does not enter: with blocks, except handlers, nested functions
        "def run_it():\n    with lock:\n        db.commit()\n",
        "def run_it():\n    try:\n        pass\n    except E:\n        db.commit()\n",
        "def run_it():\n    def inner():\n        db.commit()\n",
        # a return value is not scanned
        "def run_it():\n    return db.commit()\n",
    ],
)
def test_gate_does_not_fire(source):
    assert database(source) is None


@pytest.mark.parametrize(
    "body",
    [
        "user.save()",
        "x = conn.cursor",  # an attribute value counts by its own dotted name
        "if ok:\n    pass\nelse:\n    session.commit()",
        "for row in rows:\n    row.validate()",
        "while True:\n    cache.clean_up()",
        "try:\n    pass\nexcept E:\n    pass\nelse:\n    repo.fetch_all()",
        # the patterns are plain substrings: "wandb." holds "db." and "disconn." holds "conn."
        "wandb.log(metrics)",
        "self.disconn.close()",
    ],
)
def test_gate_fires_by_body_scan(body):
    assert database_of_body(body, name="run_it") is not None


@pytest.mark.parametrize(
    ("decorator", "orm", "transaction_type", "flag"),
    [
        ("@atomic", "django", "atomic", "is_transaction_function"),
        ("@transaction.atomic", "django", "atomic", "is_transaction_function"),
        # only the final identifier counts, so db.atomic is taken for Django's decorator
        ("@db.atomic()", "django", "atomic", "is_transaction_function"),
        ("@transaction.non_atomic_requests", "django", "non_atomic", "is_transaction_function"),
        ("@commit_on_success", "django", "commit_on_success", "is_transaction_function"),
        ("@requires_transaction", "unknown", None, "is_transaction_function"),
        ("@hybrid_property", "sqlalchemy", None, "is_model_method"),
        ("@orm.reconstructor", "sqlalchemy", None, "is_model_method"),
    ],
)
def test_decorators(decorator, orm, transaction_type, flag):
    record = database(f"{decorator}\ndef handler():\n    pass\n")
    assert (record["detected_orm"], record["transaction_type"]) == (orm, transaction_type)
    assert {key for key, value in record.items() if value is True} == {flag}


def test_model_method_types():
    assert database("@hybrid_method\ndef handler():\n    pass\n")["model_method_type"] == "hybrid"
    assert database("@reconstructor\ndef handler():\n    pass\n")["model_method_type"] == "reconstructor"


def test_validates_decorator_and_has_validation_recomputed_from_body():
    record = database('@validates("email")\ndef check(self, key, value):\n    pass\n')
    assert record["detected_orm"] == "sqlalchemy"
    assert record["is_validation_function"] is True
    assert record["validation_type"] == "sqlalchemy_validates"
    # has_validation follows the body's validation calls, whatever the decorator said
    assert record["has_validation"] is False


@pytest.mark.parametrize(
    ("params", "model", "session", "connection", "query"),
    [
        ("db_session", [], ["db_session"], [], []),
        ("session: Session", [], ["session", "session"], [], []),
        ("s: AsyncSession", [], ["s"], [], []),
        ("c: Connection", [], [], ["c"], []),
        ("e: AsyncEngine", [], [], ["e"], []),
        ("conn", [], [], ["conn"], []),
        ("user: UserModel", ["user"], [], [], []),
        ("user: Optional[models.User]", ["user"], [], [], []),
        ("search_text: str", [], [], [], ["search_text"]),
        # annotation and name both classify: listed twice
        ("model: BaseModel", ["model", "model"], [], [], []),
        # annotation says model, name says session: listed under both
        ("db: Document", ["db"], ["db"], [], []),
        ("self, instance", ["instance"], [], [], []),
        ("x: int, *args, key=None", [], [], [], []),
    ],
)
def test_parameters(params, model, session, connection, query):
    record = database(f"def get_it({params}):\n    pass\n")
    assert record["model_params"] == model
    assert record["session_params"] == session
    assert record["connection_params"] == connection
    assert record["query_params"] == query
    assert (record["has_model_params"], record["has_session_params"]) == (bool(model), bool(session))
    assert (record["has_connection_params"], record["has_query_params"]) == (bool(connection), bool(query))


@pytest.mark.parametrize(
    ("call", "orm"),
    [
        ("User.objects.filter(active=True)", "django"),
        ("self.session.add(user)", "sqlalchemy"),
        ("redis.set(key, value)", "redis"),
        # aioredis contains "redis.", and the redis group is tried first
        ("aioredis.get(key)", "redis"),
        ("self.redis_pool.get(key)", "aioredis"),
        ("motor_collection.find_one(q)", "mongodb"),
        ("motor_database.command(q)", "motor"),
        ("pymongo.MongoClient(url)", "mongodb"),
        ("Tortoise.init(config)", "tortoise"),
        ("Document.find_all()", "mongoengine"),
        ("beanie.init_beanie(db)", "beanie"),
        ("asyncpg.connect(dsn)", "asyncpg"),
        ("aiopg.create_pool(dsn)", "aiopg"),
        ("aiomysql_pool.acquire()", "aiomysql"),
        ("databases.Database(url)", "databases"),
    ],
)
def test_orm_groups(call, orm):
    record = database_of_body(call, name="get_it")
    callee = call.split("(")[0]
    assert record["detected_orm"] == orm
    assert record["database_operations"] == record["orm_methods"] == [callee]
    assert record["has_database_operations"] is True


def test_body_pass_lists():
    record = database_of_body(
        """
        self.full_clean()
        orders = Order.objects.select_related("user")
        q = session.query(User).outerjoin(Address)
        cursor.execute("SELECT 1")
        if ok:
            redis.delete(key)
        try:
            pass
        except E:
            User.objects.get(pk=1)
        """,
        name="get_orders",
    )
    # the last call that names an ORM decides
    assert record["detected_orm"] == "redis"
    assert record["database_operations"] == ["Order.objects.select_related", "redis.delete"]
    assert record["validation_patterns"] == ["self.full_clean"]
    assert record["relationship_patterns"] == ["Order.objects.select_related", "unknown.outerjoin"]
    # the raw-SQL patterns are call forms, which callee names never contain
    assert record["sql_queries"] == [] and record["uses_raw_sql"] is False
    assert record["has_validation"] is record["has_relationships"] is True


def test_full_clean_leaves_the_orm_unchanged():
    record = database_of_body("self.full_clean()", name="save_profile")
    assert record["detected_orm"] == "unknown"
    assert record["validation_patterns"] == ["self.full_clean"] and record["has_validation"] is True


def test_async_function():
    assert database("async def get_user(db):\n    pass\n")["is_async_database"] is True


def test_function_without_parameter_node_lists_no_parameters():
    fn = ast.FunctionDef(name="get_user", args=ast.arguments(), body=[ast.Pass()], decorator_list=[])
    del fn.args  # no parameter node
    record = t.run_data_stage("database", ast.Module(body=[fn], type_ignores=[]))
    assert record["crud_type"] == "read"
    assert record["model_params"] == record["session_params"] == record["query_params"] == []


def test_deep_nesting_raises_recursion_error():
    inner: list[ast.stmt] = [ast.Expr(ast.Constant(1))]
    for _ in range(100_000):
        inner = [ast.If(test=ast.Name("x"), body=inner, orelse=[])]
    fn = ast.FunctionDef(name="run_it", args=ast.arguments([], [], None, [], [], None, []), body=inner,
                         decorator_list=[], returns=None, type_params=[])
    with pytest.raises(RecursionError):
        t.run_data_stage("database", ast.Module(body=[fn], type_ignores=[]))


def test_example_file(example_facts):
    facts = example_facts("orm_models.py", "database")
    assert facts["get_customer"] == {"function_type": "crud", "crud_type": "read", "is_crud_operation": True}
    assert facts["list_open_orders"]["database_operations"] == ["Order.objects.select_related"]
    assert facts["create_order"] == {
        "function_type": "crud", "crud_type": "create", "detected_orm": "django", "is_crud_operation": True,
        "is_transaction_function": True, "has_database_operations": True, "has_validation": True,
        "transaction_type": "atomic", "database_operations": ["Order.objects.create"],
        "orm_methods": ["Order.objects.create"], "validation_patterns": ["order.full_clean"],
    }
    assert facts["update_customer_email"]["detected_orm"] == "sqlalchemy"
    assert facts["update_customer_email"]["orm_methods"] == ["session.get", "session.add", "session.commit"]
    assert facts["search_orders"]["relationship_patterns"] == ["unknown.outerjoin"]
    assert facts["search_orders"]["query_params"] == ["search_text"]
    assert facts["cache_customer"]["detected_orm"] == "redis"
    assert facts["run_schema_migration"] == {
        "function_type": "migration", "is_migration_function": True, "has_connection_params": True,
        "connection_params": ["conn"],
    }



def calls_then_broken_attribute(parse):
    # Every data detector's scan passes on the call before it meets the broken attribute, so
    # none of them names it and all three fire.
    tree = parse("def process():\n    db.session.query.delay.send_mail()\n    a.x\n")
    tree.body[0].body[1].value.attr = 3
    return tree


def broken_attribute_then_broken_call(parse):
    # In a try's else block, which only the detectors walk: the first scan names the broken
    # attribute before it reaches the broken call, so the attribute's error comes out.
    tree = parse("def process():\n    try:\n        pass\n    except E:\n        pass\n    else:\n        a.x\n"
                 "        b.y()\n")
    orelse = tree.body[0].body[0].orelse
    orelse[0].value.attr = 3
    orelse[1].value.func.attr = b"y"
    return tree


@pytest.mark.parametrize(
    "build, outcome",
    [(calls_then_broken_attribute, (True, True, True)), (broken_attribute_then_broken_call, "expected str, got int")],
)
def test_the_data_detectors_read_one_walk_as_each_would_walk_it(parser_replaced, build, outcome):
    import vyr_utils

    tree = build(ast.parse)
    with parser_replaced(lambda text: tree):
        if isinstance(outcome, str):
            with pytest.raises(TypeError, match=outcome):
                vyr_utils.analyze_python_code("", None)
            return
        record = vyr_utils.analyze_python_code("", None)["functions"]["process"]
    assert (record["is_database"], record["is_job"], record["is_email"]) == outcome
