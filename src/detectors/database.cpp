// Database and ORM detector (stage 5): does the function work with a database, which ORM or
// driver does it use, and what is its role (CRUD, query, validation, migration, transaction,
// model method). Writes the database_info record.
#include "analysis/types/type_strings.hpp"
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/data.hpp"
#include "detectors/data_keys.hpp"
#include "detectors/data_patterns.hpp"
#include "detectors/data_walk.hpp"

VYR_REGISTER_NAMES(data_key)

namespace vyr::detect {
namespace {

using namespace data;
namespace k = data_key;
using sv = std::string_view;

// --- the gate ------------------------------------------------------------------------------------

constexpr sv kDecoratorEquals[] = {
    "transaction.atomic", "atomic", "transaction.non_atomic_requests", "non_atomic_requests",
    "transaction.commit_on_success", "commit_on_success", "transaction.commit_manually", "commit_manually",
    "validates", "hybrid_property", "hybrid_method", "reconstructor", "synonym", "database.atomic", "db.atomic",
    "database.transaction", "db.transaction", "tortoise.transactions.atomic", "tortoise.transactions.in_transaction",
};
// Substrings of a decorator name that open the gate. some_decorator tests them after the exact
// list, so "db_session" passes through "db_" and "session".
constexpr sv kDecoratorContains[] = {
    "transaction", "atomic", "database", "db_", "orm_", "model_",
    "validates", "session", "connection", "query", "migration", "schema",
};
constexpr PatternSet kDecoratorContainsSet{words(kDecoratorContains)};
// Prefixes tested with starts_with_any; "get_user" opens the gate through "get_".
constexpr sv kCrudPrefixes[] = {
    "create_", "get_", "update_", "delete_", "save_", "find_", "fetch_", "insert_", "remove_", "upsert_",
};
// Tested only after an "async_" prefix; "async_load_db" passes through "db", but "load_db" does
// not pass through this list.
constexpr sv kAsyncNameWords[] = {
    "database", "db", "postgresql", "mysql", "mongodb", "redis",
    "query", "fetch", "insert", "update", "delete", "operations",
};
// Suffixes tested with ends_with_any; "user_save" passes through "_save".
constexpr sv kNameSuffixes[] = {
    "_create", "_get", "_update", "_delete", "_save", "_find", "_fetch", "_insert", "_remove", "_upsert",
    "_model", "_db", "_query", "_validate", "_migration", "_transaction", "_session", "_connection",
};
constexpr sv kRolePrefixes[] = {
    "model_", "db_", "query_", "validate_", "migrate_", "transaction_", "session_", "connect_",
};
constexpr sv kNameContains[] = {
    "_model_", "_db_", "database", "_query_", "search_", "filter_", "_validate_", "_validation",
    "_migrate_", "migration", "schema", "_transaction_", "atomic", "_session_", "_connect_",
};
// Built once at compile time, so each name test is one indexed pass over the name's bytes.
constexpr PatternSet kNameContainsSet{words(kNameContains)};
// Exact names only: "save" passes, "saved" does not pass through this list.
constexpr sv kNameEquals[] = {
    "save", "create", "update", "delete", "get", "find", "fetch", "query",
    "search", "filter", "validate", "migrate", "sync", "backup", "restore",
};

// A statement whose callee (or attribute) contains one of these does database work.
constexpr sv kDatabaseCallPatterns[] = {
    ".objects.", ".filter(", ".get(", ".create(", ".update(", ".delete(", ".save(", ".bulk_create(",
    ".bulk_update(", ".get_or_create(", ".update_or_create(", ".select_related(", ".prefetch_related(",
    ".annotate(", ".aggregate(", ".values(", ".values_list(", ".distinct(", ".order_by(", ".exclude(",
    ".exists(", ".count(", ".first(", ".last(", ".latest(", ".earliest(", "session.", ".query(", ".add(",
    ".merge(", ".flush(", ".commit(", ".rollback(", ".close(", ".execute(", ".scalar(", ".fetchall(",
    ".fetchone(", ".fetchmany(", "select(", "insert(", "update(", "delete(", "join(", "outerjoin(", "where(",
    "having(", "group_by(", "order_by(", "limit(", "offset(", ".select(", ".insert(", ".update(", ".delete(",
    ".create(", ".get(", ".get_or_create(", ".save(", ".where(", ".join(", ".order_by(", ".limit(", ".offset(",
    ".count(", ".exists(", ".aggregate(", ".filter(", ".get(", ".create(", ".update(", ".delete(", ".save(",
    ".bulk_create(", ".bulk_update(", ".get_or_create(", ".update_or_create(", ".select_related(",
    ".prefetch_related(", ".annotate(", ".values(", ".values_list(", ".distinct(", ".order_by(", ".limit(",
    ".offset(", ".count(", ".exists(", ".first(", ".find(", ".find_one(", ".insert_one(", ".insert_many(",
    ".update_one(", ".update_many(", ".replace_one(", ".delete_one(", ".delete_many(", ".aggregate(",
    ".count_documents(", ".distinct(", ".create_index(", ".drop_index(", "redis.", ".get(", ".set(", ".delete(",
    ".exists(", ".expire(", ".ttl(", ".keys(", ".scan(", ".hget(", ".hset(", ".hgetall(", ".lpush(", ".rpush(",
    ".lpop(", ".rpop(", ".sadd(", ".srem(", ".smembers(", "execute(", "executemany(", "cursor(", "connection(",
    "raw(", "sql", "database", "db.", "conn.", "connection.", "transaction", "migrate", "schema", "table",
    "index", "constraint", "validate", "clean", "full_clean", "async", "query", "execute", "fetch", "save",
    "create", "update", "delete",
};
// Pins the number of entries, so adding or dropping one fails to compile until the count is
// updated.
static_assert(std::size(kDatabaseCallPatterns) == 149);
// Entries that hold '(' or a space are not name text and are tried only against other text. On
// names read from source, only entries such as ".objects.", "session.", "db." or "save" can match;
// "User.objects.filter" passes through ".objects.".
constexpr PatternSet kDatabaseCalls{words(kDatabaseCallPatterns)};

// A plain function, so it fits the NameTest pointer that walk_if_fired and the walk take.
bool is_database_call(sv name) { return kDatabaseCalls.any_in(name); }

// Any one test is enough; the checks are ordered cheapest first, and all of them are plain string
// tests on the function name.
bool gate_by_name(sv n) {
    return starts_with_any(n, kCrudPrefixes) || (n.starts_with("async_") && contains_any(n, kAsyncNameWords)) ||
           ends_with_any(n, kNameSuffixes) || starts_with_any(n, kRolePrefixes) || kNameContainsSet.any_in(n) ||
           equals_any(n, kNameEquals);
}

// --- the role from the function name ----------------------------------------------------------

enum class Role : unsigned char { Crud, Query, Validation, Migration, Transaction, ModelMethod };

// A row matches when the name starts with, ends with, contains or equals one of its words
// (empty slots are unused). The first matching row applies.
struct NameRow {
    // Fixed-size word slots; shorter rows leave trailing empty slots, which row_matches skips,
    // because an empty word would match every name.
    std::array<sv, 3> starts, ends, has, equals;
    Role role;
    // Written to function_type when the row applies.
    sv function_type;
    sv crud_type;  // empty: left at None
};

// Order decides ties: "delete_migration" matches the delete row before the migration row, so it is
// recorded as a CRUD delete.
constexpr NameRow kNameRows[] = {
    {{"create_"}, {"_create"}, {}, {"create"}, Role::Crud, "crud", "create"},
    {{"get_", "find_", "fetch_"}, {"_get", "_find", "_fetch"}, {}, {"get", "find", "fetch"},
     Role::Crud, "crud", "read"},
    {{"update_"}, {"_update"}, {}, {"update"}, Role::Crud, "crud", "update"},
    {{"delete_", "remove_"}, {"_delete", "_remove"}, {}, {"delete", "remove"}, Role::Crud, "crud", "delete"},
    {{"save_"}, {"_save"}, {}, {"save"}, Role::Crud, "crud", "save"},
    {{"upsert_"}, {"_upsert"}, {}, {"upsert"}, Role::Crud, "crud", "upsert"},
    {{"query_", "search_", "filter_"}, {"_query", "_search", "_filter"}, {}, {"query", "search", "filter"},
     Role::Query, "query", {}},
    {{"validate_"}, {"_validate"}, {"_validate_", "_validation"}, {"validate"}, Role::Validation, "validation", {}},
    {{"migrate_"}, {"_migration"}, {"_migrate_", "migration", "schema"}, {"migrate"}, Role::Migration, "migration", {}},
    {{"transaction_"}, {"_transaction"}, {"_transaction_", "atomic"}, {}, Role::Transaction, "transaction", {}},
    {{"model_"}, {"_model"}, {"_model_"}, {}, Role::ModelMethod, "model_method", {}},
};

// Any single hit is enough, so the order of the four checks does not change the result.
bool row_matches(const NameRow& row, sv n) {
    for (sv w : row.starts) if (!w.empty() && n.starts_with(w)) return true;
    for (sv w : row.ends) if (!w.empty() && n.ends_with(w)) return true;
    for (sv w : row.has) if (!w.empty() && contains(n, w)) return true;
    for (sv w : row.equals) if (!w.empty() && n == w) return true;
    return false;
}

// Maps a role to the key of its boolean flag in the record; the return after the switch covers a
// value outside the enum.
PyObject* role_flag(Role role) {
    switch (role) {
    case Role::Crud: return k::is_crud_operation;
    case Role::Query: return k::is_query_function;
    case Role::Validation: return k::is_validation_function;
    case Role::Migration: return k::is_migration_function;
    case Role::Transaction: return k::is_transaction_function;
    case Role::ModelMethod: return k::is_model_method;
    }
    return k::is_model_method;
}

// --- decorators --------------------------------------------------------------------------------

// Decorators with a known meaning. Names are the decorator's final identifier, so the dotted
// names here never match; they stay for completeness of the vocabulary.
struct DecoratorRow {
    std::array<sv, 4> names;
    // Written to detected_orm when a decorator matches this row.
    sv orm;
    Role role;
    sv detail;  // transaction_type, validation_type or model_method_type; empty: unchanged
};

// Only Transaction, Validation and ModelMethod roles appear here, and the first row whose names
// equal the decorator name applies. The peewee row has no detail, so it leaves transaction_type as
// it was.
constexpr DecoratorRow kDecoratorRows[] = {
    {{"atomic", "transaction.atomic"}, "django", Role::Transaction, "atomic"},
    {{"non_atomic_requests", "transaction.non_atomic_requests"}, "django", Role::Transaction, "non_atomic"},
    {{"commit_on_success", "transaction.commit_on_success"}, "django", Role::Transaction, "commit_on_success"},
    {{"validates"}, "sqlalchemy", Role::Validation, "sqlalchemy_validates"},
    {{"hybrid_property", "hybrid_method"}, "sqlalchemy", Role::ModelMethod, "hybrid"},
    {{"reconstructor"}, "sqlalchemy", Role::ModelMethod, "reconstructor"},
    {{"database.atomic", "db.atomic", "database.transaction", "db.transaction"}, "peewee", Role::Transaction, {}},
    {{"tortoise.transactions.atomic"}, "tortoise", Role::Transaction, "atomic"},
    {{"tortoise.transactions.in_transaction"}, "tortoise", Role::Transaction, "in_transaction"},
};

// --- ORM groups of the body pass -------------------------------------------------------------------

constexpr sv kOrmNames[] = {
    "django", "sqlalchemy", "peewee", "mongodb", "redis", "tortoise", "sqlmodel", "mongoengine",
    "beanie", "asyncpg", "motor", "aioredis", "aiopg", "aiomysql", "databases",
};
// Each value is both the index of its name in kOrmNames and the row of its clauses in kOrmIndex,
// so the two must keep the same order.
enum Orm : std::uint8_t {
    Django, SqlAlchemy, Peewee, MongoDb, Redis, Tortoise, SqlModel, MongoEngine,
    Beanie, AsyncPg, Motor, AioRedis, AioPg, AioMySql, Databases,
};

// A clause holds when `text` is contained, and also `also` when given, and not `unless` when
// given. Groups are tried in order: the first group with a holding clause names the ORM.
struct OrmClause {
    // A substring that must occur in the callee name.
    sv text;
    Orm orm;
    // A second substring that must also occur; empty means no such condition.
    sv also = {};
    // A substring that must not occur; empty means no such condition. For example, ".filter("
    // counts as Django only when "session." is absent.
    sv unless = {};
};

// Clauses are grouped in ascending Orm order. In orm_of, the first holding clause is therefore
// also the lowest row among all holding clauses, which is what first_row_in gives on the indexed
// path.
constexpr OrmClause kOrmClauses[] = {
    {".objects.", Django}, {".filter(", Django, {}, "session."}, {".get(", Django, {}, "session."},
    {".bulk_create(", Django}, {".get_or_create(", Django}, {".update_or_create(", Django},
    {".select_related(", Django}, {".prefetch_related(", Django},

    {"session.", SqlAlchemy}, {".query(", SqlAlchemy}, {"create_engine(", SqlAlchemy}, {"sessionmaker(", SqlAlchemy},
    {"Session(", SqlAlchemy}, {".add(", SqlAlchemy}, {".merge(", SqlAlchemy}, {".flush(", SqlAlchemy},
    {".commit(", SqlAlchemy}, {".rollback(", SqlAlchemy}, {".scalar(", SqlAlchemy}, {".fetchall(", SqlAlchemy},
    {".fetchone(", SqlAlchemy}, {"text(", SqlAlchemy}, {"select(", SqlAlchemy, "sqlalchemy"},
    {"insert(", SqlAlchemy, "sqlalchemy"}, {"update(", SqlAlchemy, "sqlalchemy"}, {"delete(", SqlAlchemy, "sqlalchemy"},
    {"Table(", SqlAlchemy}, {"Column(", SqlAlchemy}, {"MetaData(", SqlAlchemy}, {"declarative_base(", SqlAlchemy},
    {"relationship(", SqlAlchemy}, {"backref(", SqlAlchemy}, {"foreign_key(", SqlAlchemy},

    {"Model.select(", Peewee}, {"Model.insert(", Peewee}, {"Model.update(", Peewee}, {"Model.delete(", Peewee},
    {"Model.create(", Peewee}, {"Model.get(", Peewee}, {"Model.get_or_create(", Peewee}, {"Model.save(", Peewee},
    {"database.atomic(", Peewee}, {"db.atomic(", Peewee}, {"database.transaction(", Peewee},
    {"db.transaction(", Peewee},

    {"collection.find(", MongoDb}, {"collection.insert_one(", MongoDb}, {"collection.insert_many(", MongoDb},
    {"collection.update_one(", MongoDb}, {"collection.update_many(", MongoDb}, {"collection.delete_one(", MongoDb},
    {"collection.delete_many(", MongoDb}, {"collection.aggregate(", MongoDb},
    {"collection.count_documents(", MongoDb}, {"collection.distinct(", MongoDb}, {"MongoClient(", MongoDb},
    {"Database(", MongoDb}, {".find_one(", MongoDb}, {".replace_one(", MongoDb}, {"db.collection(", MongoDb},
    {"client.get_database(", MongoDb}, {"database.get_collection(", MongoDb},
    {"collection.create_index(", MongoDb}, {"collection.drop_index(", MongoDb},
    {"collection.list_indexes(", MongoDb}, {"collection.bulk_write(", MongoDb}, {"collection.watch(", MongoDb},
    {"collection.estimated_document_count(", MongoDb}, {"collection.find_one_and_update(", MongoDb},
    {"collection.find_one_and_replace(", MongoDb}, {"collection.find_one_and_delete(", MongoDb},
    {"pymongo.", MongoDb}, {"motor_collection.", MongoDb},

    {"redis.", Redis}, {"Redis(", Redis}, {".hget(", Redis}, {".hset(", Redis}, {".hgetall(", Redis},
    {".lpush(", Redis}, {".rpush(", Redis}, {".lpop(", Redis}, {".rpop(", Redis}, {".sadd(", Redis},
    {".srem(", Redis}, {".smembers(", Redis}, {".expire(", Redis}, {".ttl(", Redis}, {".keys(", Redis},
    {".scan(", Redis},

    {"Tortoise.", Tortoise}, {"tortoise.", Tortoise}, {"Model.filter(", Tortoise}, {"Model.get(", Tortoise},
    {"Model.create(", Tortoise}, {"Model.bulk_create(", Tortoise}, {"Model.update_or_create(", Tortoise},
    {"Model.get_or_create(", Tortoise},

    {"SQLModel(", SqlModel}, {"select(", SqlModel, "sqlmodel"}, {"Session(", SqlModel, "sqlmodel"},

    {"MongoEngine", MongoEngine}, {"Document.", MongoEngine}, {"EmbeddedDocument.", MongoEngine},
    {"connect(", MongoEngine, "mongoengine"},

    {"Beanie", Beanie}, {"beanie.", Beanie}, {"Document.find(", Beanie}, {"Document.insert(", Beanie},

    {"asyncpg.", AsyncPg}, {"pool.acquire(", AsyncPg}, {"connection.execute(", AsyncPg},
    {"connection.fetch(", AsyncPg}, {"connection.fetchrow(", AsyncPg}, {"connection.fetchval(", AsyncPg},
    {"asyncpg.connect(", AsyncPg}, {"asyncpg.create_pool(", AsyncPg}, {"connection.executemany(", AsyncPg},
    {"connection.copy_from_table(", AsyncPg}, {"connection.copy_to_table(", AsyncPg}, {"pool.close(", AsyncPg},

    {"motor.", Motor}, {"AsyncIOMotorClient(", Motor}, {"motor_collection.", Motor}, {"motor_database.", Motor},
    {"AsyncIOMotorDatabase(", Motor}, {"AsyncIOMotorCollection(", Motor}, {"motor_client.", Motor},
    {"MotorClient(", Motor},

    {"aioredis.", AioRedis}, {"Redis.from_url(", AioRedis, "aioredis"}, {"aioredis.Redis(", AioRedis},
    {"aioredis.create_redis(", AioRedis}, {"aioredis.create_redis_pool(", AioRedis}, {"redis_pool.", AioRedis},
    {"ConnectionPool(", AioRedis, "aioredis"},

    {"aiopg.", AioPg}, {"aiopg.connect(", AioPg}, {"aiopg.create_pool(", AioPg}, {"aiopg.create_engine(", AioPg},
    {"aiopg_pool.", AioPg}, {"aiopg_connection.", AioPg},

    {"aiomysql.", AioMySql}, {"aiomysql.connect(", AioMySql}, {"aiomysql.create_pool(", AioMySql},
    {"aiomysql_pool.", AioMySql}, {"aiomysql_connection.", AioMySql},

    {"databases.", Databases}, {"Database(", Databases, "databases"}, {"database.connect(", Databases},
    {"database.disconnect(", Databases}, {"database.execute(", Databases}, {"database.fetch_all(", Databases},
    {"database.fetch_one(", Databases}, {"database.fetch_val(", Databases},
};

// Clauses with a second condition all hold a call form, which name text never contains; so
// on name text only the plain clauses can hold, and they are indexed.
constexpr bool compound_clauses_hold_call_forms() {
    // A compound clause whose text is name text would be dropped from the index and yet could hold
    // on name text, so it fails the check.
    for (const OrmClause& c : kOrmClauses) {
        if ((!c.also.empty() || !c.unless.empty()) && is_name_text(c.text)) return false;
    }
    return true;
}
// With this in place, orm_of can leave compound clauses out of its indexed path without changing
// any answer.
static_assert(compound_clauses_hold_call_forms());

// One Pattern per clause, with the ORM as its row, so first_row_in returns the ORM directly.
constexpr auto kOrmIndex = [] {
    std::array<Pattern, std::size(kOrmClauses)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const OrmClause& c = kOrmClauses[i];
        // A compound clause never holds on name text; keep it out of the index's scope.
        out[i] = Pattern{c.also.empty() && c.unless.empty() ? c.text : sv("("), c.orm};
    }
    return PatternSet{out};
}();

// The ORM named by a callee, or -1.
int orm_of(sv name) {
    // Names read from source are name text. For "session.add", the only plain name-text clause
    // contained is "session.", in row SqlAlchemy, so the result is "sqlalchemy".
    if (is_name_text(name)) return kOrmIndex.first_row_in(name);
    // For other text every clause is tried in table order, with its also and unless conditions,
    // and the first one that holds wins.
    for (const OrmClause& c : kOrmClauses) {  // in group order
        if (contains(name, c.text) && (c.also.empty() || contains(name, c.also)) &&
            (c.unless.empty() || !contains(name, c.unless))) {
            return c.orm;
        }
    }
    // No clause holds, so the call names no ORM.
    return -1;
}

// Words of the lists every call may land in, one row per list.
enum PassList : std::uint8_t { RawSql, Validation, Relationship };
// A call can land in several lists; "outerjoin" and "full_clean" share rows with "join" and
// "clean", so each adds its callee only once.
constexpr Pattern kPassListWords[] = {
    {"execute(", RawSql}, {"raw(", RawSql}, {"cursor(", RawSql},
    {"validate", Validation}, {"clean", Validation}, {"full_clean", Validation},
    {"select_related", Relationship}, {"prefetch_related", Relationship}, {"join", Relationship},
    {"outerjoin", Relationship},
};
// rows_in gives one bit per row; "form.full_clean" yields 0b10, the Validation bit.
constexpr PatternSet kPassWords{std::to_array(kPassListWords)};

// --- parameters ------------------------------------------------------------------------------

constexpr sv kModelTypes[] = {"Model", "models.", "BaseModel", "Document", "Entity"};
// Substrings of the annotation text, tried after the model types; an annotation "Session" gives a
// session parameter.
constexpr sv kSessionTypes[] = {"Session", "session", "Database", "DB"};
constexpr sv kConnectionTypes[] = {"Connection", "connection", "Engine", "Pool"};
// Substrings of the parameter name; "obj" also matches names such as "object_id".
constexpr sv kModelNames[] = {"model", "instance", "obj"};
constexpr sv kSessionNames[] = {"session", "db"};
constexpr sv kConnectionNames[] = {"connection", "conn"};
constexpr sv kQueryNames[] = {"query", "filter", "search"};

// Each list collects the arg str of every parameter classed under it; a flag turns true on the
// first entry.
struct ParamLists {
    List model, session, connection, query;
    bool has_model = false, has_session = false, has_connection = false, has_query = false;

    // Sets the flag and appends in one step, so a flag and its list never disagree.
    void model_param(PyObject* p) { has_model = true; model.append(p); }
    void session_param(PyObject* p) { has_session = true; session.append(p); }
    void connection_param(PyObject* p) { has_connection = true; connection.append(p); }
};

// Classifies each positional parameter but self, first by its annotation's text, then by its
// name; a parameter can be listed by both.
void classify_parameters(PyObject* node, ParamLists& out) {
    // Tolerant reads: a missing or unreadable args object leaves every list empty.
    for_each_positional(node, ParamReads::Tolerant, [&out](PyObject* param, PyObject* arg, sv p) {
        // Only "self" is skipped; "cls" is classified like any other name.
        if (p == "self") return;
        Ref annotation = try_attr(param, attr::annotation);
        // A parameter with no annotation holds None there and skips the annotation test.
        if (annotation && !annotation.is_none()) {
            const std::string t = types::annotation_text(annotation.get());
            // Model types are tested first, so an annotation such as "SessionModel" counts as a
            // model.
            if (contains_any(t, kModelTypes)) {
                out.model_param(arg);
            } else if (contains_any(t, kSessionTypes)) {
                out.session_param(arg);
            } else if (contains_any(t, kConnectionTypes)) {
                out.connection_param(arg);
            }
        }
        // The name test runs whatever the annotation gave: "session: Session" is appended to the
        // session list twice, once for each test.
        if (contains_any(p, kModelNames)) {
            out.model_param(arg);
        } else if (contains_any(p, kSessionNames)) {
            out.session_param(arg);
        } else if (contains_any(p, kConnectionNames)) {
            out.connection_param(arg);
        } else if (contains_any(p, kQueryNames)) {
            // The query class has no helper, so its flag and list are set here.
            out.has_query = true;
            out.query.append(arg);
        }
    });
}

// --- the record --------------------------------------------------------------------------------

Dict build_database_info(const FunctionView& f, const BodyWalk& walk) {
    Dict info;
    // Every key gets a default first, so the record carries all of them whether or not a later
    // step changes them.
    info.set_text(k::function_type, "unknown");
    info.set_none(k::crud_type);
    info.set_text(k::detected_orm, "unknown");
    for (PyObject* key : {k::is_model_method, k::is_crud_operation, k::is_query_function, k::is_validation_function,
                          k::is_migration_function, k::is_transaction_function}) {
        info.set_bool(key, false);
    }
    // The only default taken from the function itself rather than a constant.
    info.set_bool(k::is_async_database, f.is_async);
    for (PyObject* key : {k::has_database_operations, k::uses_raw_sql, k::has_relationships, k::has_validation}) {
        info.set_bool(key, false);
    }
    info.set_none(k::transaction_type);
    info.set_none(k::validation_type);
    info.set_none(k::model_method_type);
    for (PyObject* key : {k::has_model_params, k::has_session_params, k::has_connection_params, k::has_query_params}) {
        info.set_bool(key, false);
    }
    ParamLists params;
    info.set(k::model_params, params.model.ref());
    info.set(k::session_params, params.session.ref());
    info.set(k::connection_params, params.connection.ref());
    info.set(k::query_params, params.query.ref());

    // At most one row applies: the first match sets function_type, crud_type when the row has one,
    // and its role flag. For example, "fetch_orders" gives "crud", "read" and is_crud_operation.
    for (const NameRow& row : kNameRows) {
        if (!row_matches(row, f.name)) continue;
        info.set_text(k::function_type, row.function_type);
        if (!row.crud_type.empty()) info.set_text(k::crud_type, row.crud_type);
        info.set_bool(role_flag(row.role), true);
        break;
    }

    for (const DecoratorView& d : f.decorators) {
        const DecoratorRow* known = nullptr;
        for (const DecoratorRow& row : kDecoratorRows) {
            // Exact equality against the row's names; the first row that matches is used.
            if (equals_any(d.name, row.names)) {
                known = &row;
                break;
            }
        }
        // An unknown decorator can still set role flags by substring, but it changes neither
        // detected_orm nor function_type; "model_hook" sets is_model_method.
        if (known == nullptr) {
            if (contains(d.name, "transaction")) info.set_bool(k::is_transaction_function, true);
            if (contains(d.name, "validates")) info.set_bool(k::is_validation_function, true);
            if (contains(d.name, "model")) info.set_bool(k::is_model_method, true);
            continue;
        }
        // A later known decorator overwrites an earlier one's ORM, and the body pass below can
        // overwrite both.
        info.set_text(k::detected_orm, known->orm);
        info.set_bool(role_flag(known->role), true);
        switch (known->role) {
        case Role::Transaction:
            // An empty detail leaves transaction_type as it was, whether that is None or a value
            // set by an earlier decorator.
            if (!known->detail.empty()) info.set_text(k::transaction_type, known->detail);
            break;
        case Role::Validation:
            info.set_bool(k::has_validation, true);
            info.set_text(k::validation_type, known->detail);
            break;
        // Only ModelMethod rows reach this case, given the roles that kDecoratorRows holds.
        default:
            info.set_text(k::model_method_type, known->detail);
            break;
        }
    }

    // Runs after the name and decorator passes; the flags below are read from what it collected.
    classify_parameters(f.node, params);
    info.set_bool(k::has_model_params, params.has_model);
    info.set_bool(k::has_session_params, params.has_session);
    info.set_bool(k::has_connection_params, params.has_connection);
    info.set_bool(k::has_query_params, params.has_query);

    List operations, orm_methods, sql_queries, validation, relationships;
    // Every Call step counts here, including calls met after the gate's own hit; TryHandlers steps
    // are skipped.
    for (const BodyStep& step : walk.steps) {
        if (step.type != BodyStep::Type::Call) continue;
        const sv c = step.name;
        // The str for the callee is made only when some list takes it, and then shared by every
        // list that does.
        Callee callee(c);
        // Each call that names an ORM overwrites detected_orm, so the last such call wins:
        // "session.add" then "redis.set" leaves "redis". Only these calls enter
        // database_operations.
        if (const int orm = orm_of(c); orm >= 0) {
            info.set_text(k::detected_orm, kOrmNames[orm]);
            callee.add_to(operations);
            callee.add_to(orm_methods);
        }
        // One scan gives all three list bits for the callee.
        const std::uint64_t w = kPassWords.rows_in(c);
        if (w & (1U << RawSql)) callee.add_to(sql_queries);
        if (w & (1U << Validation)) callee.add_to(validation);
        if (w & (1U << Relationship)) callee.add_to(relationships);
    }
    // has_database_operations is true only when some call named an ORM, not merely when the gate's
    // body test passed.
    info.set_bool(k::has_database_operations, operations.size() > 0);
    info.set_bool(k::uses_raw_sql, sql_queries.size() > 0);
    info.set_bool(k::has_validation, validation.size() > 0);
    info.set_bool(k::has_relationships, relationships.size() > 0);
    info.set(k::database_operations, operations.ref());
    info.set(k::orm_methods, orm_methods.ref());
    info.set(k::sql_queries, sql_queries.ref());
    info.set(k::validation_patterns, validation.ref());
    info.set(k::relationship_patterns, relationships.ref());
    return info;
}

}  // namespace

// The heading test runs first; only when it fails does the body walk need a call that passes
// is_database_call. A function named "render" whose body calls "User.objects.filter" still fires.
// A Python error raised by the walk propagates from walk_if_fired.
std::optional<Dict> detect_database(const FunctionView& f) {
    // Decorators are tested by exact name or by contained pattern, and then the function name by
    // gate_by_name.
    const bool by_heading = some_decorator(f, kDecoratorEquals, kDecoratorContainsSet) || gate_by_name(f.name);
    const std::optional<BodyWalk> walk = walk_if_fired(f, by_heading, &is_database_call);
    // Nothing is built unless the stage fired, so a function that does not fire never creates a
    // record.
    if (!walk) return std::nullopt;
    return build_database_info(f, *walk);
}

}  // namespace vyr::detect
