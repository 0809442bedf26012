// Django and Django REST framework views: the decorator test for functions, the base-class
// test for classes, and the django_info record of both.
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// Decorator names are final identifiers, so the dotted rows and the "admin." part never
// match; they describe the usual spellings.
constexpr std::array kDecoratorNames = {
    "api_view"sv,      "APIView"sv,        "permission_classes"sv, "authentication_classes"sv,
    "throttle_classes"sv, "action"sv,      "detail_route"sv,       "list_route"sv,
    "admin.register"sv, "admin.action"sv,  "cache_page"sv,         "cache_control"sv,
    "login_required"sv, "permission_required"sv, "user_passes_test"sv,
};
// Matched by containment, so any decorator name holding one of these counts: "permission_" catches
// both permission_required and permission_classes, and "api_view" also catches a longer name such
// as "api_view_v2".
constexpr std::array kDecoratorParts = {"django"sv, "admin."sv, "api_view"sv, "permission_"sv};

constexpr std::array kViewBases = {
    "View"sv,           "TemplateView"sv,     "ListView"sv,           "DetailView"sv,
    "CreateView"sv,     "UpdateView"sv,       "DeleteView"sv,         "FormView"sv,
    "APIView"sv,        "GenericAPIView"sv,   "ListAPIView"sv,        "RetrieveAPIView"sv,
    "CreateAPIView"sv,  "UpdateAPIView"sv,    "DestroyAPIView"sv,     "ListCreateAPIView"sv,
    "RetrieveUpdateAPIView"sv, "RetrieveDestroyAPIView"sv, "RetrieveUpdateDestroyAPIView"sv,
};

// The manager operation named by a call on `objects`, first match wins.
constexpr std::array kQuerysetOperations = {
    "filter"sv, "exclude"sv, "get"sv, "all"sv, "create"sv, "update"sv, "delete"sv,
};

bool is_django_decorator(std::string_view name) noexcept {
    return equals_any(name, kDecoratorNames) || contains_any(name, kDecoratorParts);
}

// The base is a dotted name, so the suffix tests also accept qualified or custom bases:
// "generic.ListView" and "MyReportView" both pass, while a mixin such as "LoginRequiredMixin" does
// not.
bool is_view_base(std::string_view base) noexcept {
    return equals_any(base, kViewBases) || base.ends_with("View") || base.ends_with("APIView");
}

// Filled in by the decorators of a function, or by the bases and body of a class, and then turned
// into a record by build_info; a null Ref means "not found" and becomes None or an empty list
// there.
struct DjangoState {
    std::string_view framework_type = "unknown";
    Ref view_type;
    Ref http_methods;
    Ref model_name;
    Ref form_class;
    Ref serializer_class;
    Ref permission_classes;
    Ref authentication_classes;
    Ref throttle_classes;
    bool is_generic_view = false;
    bool is_api_view = false;
    bool is_admin_view = false;
    bool is_function_based = false;
    bool is_class_based = false;
    // Tri-state: 1 or 0 only when a decorator passed detail=True or detail=False.
    int detail_action = -1;  // -1: not supplied
    bool has_custom_queryset = false;
};

// The string constants of a list value, or null when the value is not a list.
Ref method_list(const ArgValue* value) {
    // An empty Ref, not an empty list, so the caller can tell "no list here" apart from "a list
    // with no strings" and try another argument.
    if (value == nullptr || value->type != ArgValue::Type::List) return {};
    List out;
    // Items that are not string constants are skipped: methods=["GET", verb] yields ["GET"].
    for (const ArgValue& item : value->items)
        if (item.type == ArgValue::Type::String) out.append_text(item.text);
    return out.take();
}

// Extends `list` with the classes named by the arguments, a list argument flattened once.
void extend_classes(Ref& list, const DecoratorView& d) {
    const CallArguments call = arguments_of(d);
    // Created lazily and then appended to, so several decorators naming classes accumulate into
    // one list instead of each replacing it.
    if (!list) list = List().take();
    auto add = [&](const ArgValue& value) {
        if (!names_object(value)) return;
        Ref text = py_text(value.text);
        // A failed append leaves a Python error pending, which throw_pending raises as a C++
        // exception.
        if (PyList_Append(list.get(), text.get()) < 0) throw_pending();
    };
    for (const ArgValue& value : call.args) {
        // Only one level of list is opened: permission_classes([IsAuthenticated, IsAdminUser])
        // adds both names, while a list nested inside it goes through add as a single value.
        if (value.type == ArgValue::Type::List) {
            for (const ArgValue& item : value.items) add(item);
        } else {
            add(value);
        }
    }
}

void apply_api_decorator(DjangoState& s, const DecoratorView& d) {
    // Set even for a bare @action with no arguments, which then returns below with no methods.
    s.framework_type = "django_rest_framework";
    s.is_api_view = true;
    if (!d.is_call) return;
    const CallArguments call = call_arguments(d.expr);
    // The methods keyword is preferred; failing that, a list as the first positional argument is
    // used, as in @api_view(["GET", "POST"]).
    Ref methods = method_list(keyword_value(call, "methods"));
    if (!methods) methods = method_list(first_argument(call));
    // Only a list that was found overwrites, so a later decorator without methods keeps the
    // methods of an earlier one.
    if (methods) s.http_methods = methods;
    const ArgValue* detail = keyword_value(call, "detail");
    // Only a literal bool counts; detail=None or detail=some_flag leaves detail_action at -1, and
    // the key is left out of the record.
    if (detail != nullptr && detail->type == ArgValue::Type::Constant && PyBool_Check(detail->constant.get()))
        s.detail_action = detail->constant.get() == Py_True ? 1 : 0;
}

void apply_decorator(DjangoState& s, const DecoratorView& d) {
    const std::string_view n = d.name;
    // Decorators run in list order, and each branch that sets framework_type overwrites it:
    // @api_view above @login_required ends as "django_auth". Names that pass the gate but have no
    // branch here (cache_control, user_passes_test) change nothing.
    if (n == "api_view" || n == "action") {
        apply_api_decorator(s, d);
    } else if (n == "login_required") {
        s.framework_type = "django_auth";
        List list;
        list.append_text("login_required");
        // Replaces any list already built, so classes added by a decorator above it are dropped.
        s.permission_classes = list.take();
    } else if (n == "permission_required") {
        // The permissions it names join the list, after a login_required above it.
        s.framework_type = "django_auth";
        extend_classes(s.permission_classes, d);
    } else if (n == "admin.register") {
        s.framework_type = "django_admin";
        s.is_admin_view = true;
    } else if (n == "cache_page") {
        s.framework_type = "django_cache";
    } else if (n == "permission_classes") {
        extend_classes(s.permission_classes, d);
    } else if (n == "authentication_classes") {
        extend_classes(s.authentication_classes, d);
    } else if (n == "throttle_classes") {
        extend_classes(s.throttle_classes, d);
    }
}

// The name a class attribute assignment refers to: a Name's id, an Attribute's attr.
Ref reference_name(PyObject* value) {
    // model = Book gives "Book", model = models.Book gives "Book"; a call, a string constant or a
    // non-text id gives "Unknown".
    const Kind kind = node_kind(value);
    PyObject* field = kind == Kind::Name ? attr::id : kind == Kind::Attribute ? attr::attr : nullptr;
    if (field != nullptr) {
        Ref name = try_attr(value, field);
        if (name && PyUnicode_Check(name.get())) return name;
    }
    return py_text("Unknown");
}

void apply_bases(DjangoState& s, PyObject* class_node) {
    Ref bases = try_attr(class_node, attr::bases);
    for (Ref base : as_list(bases.get())) {
        const std::string b = dotted_name(base.get());
        // Tested before the plain "View" case, because every APIView name also contains "View".
        if (contains(b, "APIView") || contains(b, "GenericAPIView")) {
            s.framework_type = "django_rest_framework";
            s.is_api_view = true;
        } else if (contains(b, "View")) {
            s.framework_type = "django";
        }
        if (contains(b, "Generic")) s.is_generic_view = true;
        // Overwritten by each base, so view_type ends as the last base whatever it names: class
        // V(generic.ListView, MyMixin) gives "MyMixin".
        s.view_type = py_text(b);
    }
}

void apply_class_body(DjangoState& s, PyObject* class_node) {
    Ref body = try_attr(class_node, attr::body);
    for (Ref stmt : as_list(body.get())) {
        // Only plain assignments are read; annotated (x: T = ...) and augmented assignments are
        // different node kinds and are skipped.
        if (node_kind(stmt.get()) != Kind::Assign) continue;
        Ref targets = try_attr(stmt.get(), attr::targets);
        Ref value = try_attr(stmt.get(), attr::value);
        // Each name target of a chained assignment is handled, so a = model = Book still sets
        // model_name.
        for (Ref target : as_list(targets.get())) {
            if (node_kind(target.get()) != Kind::Name) continue;
            Ref id = try_attr(target.get(), attr::id);
            if (!id || !PyUnicode_Check(id.get())) continue;
            const std::string_view name = text_of(id.get());
            if (name == "queryset") {
                s.has_custom_queryset = true;
                continue;
            }
            // template_name would take the value only when it is a str object, which an
            // expression node never is.
            Ref* slot = name == "model"              ? &s.model_name
                        : name == "form_class"       ? &s.form_class
                        : name == "serializer_class" ? &s.serializer_class
                                                     : nullptr;
            // When the value could not be read, the slot keeps what it had.
            if (slot != nullptr && value) *slot = reference_name(value.get());
        }
    }
}

// Manager operations and context calls made by the statements of `body` (nested
// definitions are not entered).
void scan_body(PyObject* body, List& queryset_ops, List& context_calls) {
    // Reused across statements to avoid a new string per call.
    std::string callee;
    auto visit = [&](PyObject* stmt, Kind kind) {
        // Only a call that is the whole statement or the whole assigned value is seen: x =
        // Book.objects.filter() counts, while return Book.objects.all() and
        // list(Book.objects.all()) do not.
        if (kind != Kind::Expr && kind != Kind::Assign) return;
        Ref value = try_attr(stmt, attr::value);
        if (!value || node_kind(value.get()) != Kind::Call || !callee_name(value.get(), callee)) return;
        if (contains(callee, "objects.")) {
            // With the table order, "Book.objects.get_or_create" records "get", because "get"
            // comes before "create"; a call such as "Book.objects.values" records nothing.
            const std::string_view op = first_contained(callee, kQuerysetOperations);
            if (!op.empty()) queryset_ops.append_text(op);
        }
        // Independent of the manager test, so for example "self.get_context_data" is recorded in
        // full.
        if (contains(callee, "context")) context_calls.append_text(callee);
    };
    walk_blocks(body, visit);
}

// Every key is written on each path, so both function and class records have the same shape; only
// is_detail_action and has_custom_queryset appear just when known.
Dict build_info(const DjangoState& s, PyObject* body) {
    List queryset_ops;
    List context_calls;
    scan_body(body, queryset_ops, context_calls);

    Dict info;
    info.set_text(web_key::framework_type, s.framework_type);
    info.set(web_key::view_type, or_none(s.view_type));
    info.set(web_key::http_methods, or_empty_list(s.http_methods));
    info.set_none(web_key::url_pattern);
    info.set(web_key::model_name, or_none(s.model_name));
    info.set_none(web_key::template_name);
    info.set(web_key::form_class, or_none(s.form_class));
    info.set(web_key::serializer_class, or_none(s.serializer_class));
    info.set(web_key::permission_classes, or_empty_list(s.permission_classes));
    info.set(web_key::authentication_classes, or_empty_list(s.authentication_classes));
    info.set(web_key::throttle_classes, or_empty_list(s.throttle_classes));
    info.set(web_key::queryset_operations, queryset_ops.get());
    info.set(web_key::context_processors, context_calls.get());
    info.set(web_key::middleware_classes, List().take());
    info.set_bool(web_key::is_generic_view, s.is_generic_view);
    info.set_bool(web_key::is_api_view, s.is_api_view);
    info.set_bool(web_key::is_admin_view, s.is_admin_view);
    info.set_bool(web_key::is_function_based, s.is_function_based);
    info.set_bool(web_key::is_class_based, s.is_class_based);
    if (s.detail_action >= 0) info.set_bool(web_key::is_detail_action, s.detail_action == 1);
    if (s.has_custom_queryset) info.set_bool(web_key::has_custom_queryset, true);
    return info;
}

}  // namespace

std::optional<Dict> detect_django(const FunctionView& fn) {
    if (!any_decorator(fn, is_django_decorator)) return std::nullopt;

    DjangoState s;
    // False for an async def, whose node kind is AsyncFunctionDef.
    s.is_function_based = node_kind(fn.node) == Kind::FunctionDef;
    // Once the gate passes, every decorator is applied, not only the ones that matched it.
    for (const DecoratorView& d : fn.decorators) apply_decorator(s, d);
    return build_info(s, fn.body);
}

bool is_django_view(PyObject* class_node) {
    Ref bases = try_attr(class_node, attr::bases);
    for (Ref base : as_list(bases.get()))
        if (is_view_base(dotted_name(base.get()))) return true;
    return false;
}

// The class path: bases first, then class attributes, with the class body scanned for calls;
// http_methods and detail_action stay unset here.
Dict build_django_info(PyObject* class_node) {
    DjangoState s;
    s.is_class_based = true;
    apply_bases(s, class_node);
    apply_class_body(s, class_node);
    Ref body = try_attr(class_node, attr::body);
    return build_info(s, body.get());
}

}  // namespace vyr::detect
