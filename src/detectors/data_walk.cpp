#include "detectors/data_walk.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/web_common.hpp"

namespace vyr::detect::data {
namespace {

class Walker {
public:
    Walker(NameTest test, BodyWalk& out) : test_(test), out_(out) {}

    void statements(PyObject* body, bool in_try_orelse) {
        RecursionGuard guard;
        for (Ref stmt : as_list(body)) {
            switch (node_kind(stmt.get())) {
            case Kind::Expr:
            case Kind::Assign:
                if (Ref value = try_attr(stmt.get(), attr::value)) examine(value.get(), in_try_orelse);
                break;
            case Kind::If:
            case Kind::For:
            case Kind::While:
                branches(stmt.get(), in_try_orelse, in_try_orelse);
                break;
            case Kind::Try: {
                Ref handlers = try_attr(stmt.get(), attr::handlers);
                if (!as_list(handlers.get()).empty()) {
                    out_.steps.push_back({BodyStep::Type::TryHandlers, in_try_orelse, {}});
                }
                branches(stmt.get(), in_try_orelse, true);
                break;
            }
            default:
                break;
            }
        }
    }

private:
    void branches(PyObject* stmt, bool body_flag, bool orelse_flag) {
        if (Ref body = try_attr(stmt, attr::body)) statements(body.get(), body_flag);
        if (Ref orelse = try_attr(stmt, attr::orelse)) statements(orelse.get(), orelse_flag);
    }

    void examine(PyObject* value, bool in_try_orelse) {
        switch (node_kind(value)) {
        case Kind::Call: {
            std::string name;
            if (!callee_name(value, name)) return;
            if (scanning() && test_(name)) out_.hit = true;
            out_.steps.push_back({BodyStep::Type::Call, in_try_orelse, std::move(name)});
            break;
        }
        case Kind::Attribute:
            if (scanning() && test_(dotted_name(value))) out_.hit = true;
            break;
        default:
            break;
        }
    }

    bool scanning() const noexcept { return test_ != nullptr && !out_.hit; }

    NameTest test_;
    BodyWalk& out_;
};

}  // namespace

BodyWalk walk_body(PyObject* body, NameTest test) {
    BodyWalk out;
    Walker(test, out).statements(body, false);
    return out;
}

std::optional<BodyWalk> walk_if_fired(const FunctionView& f, bool by_heading, NameTest test) {
    BodyWalk walk = walk_body(f.body, by_heading ? nullptr : test);
    if (!by_heading && !walk.hit) return std::nullopt;
    return walk;
}

}  // namespace vyr::detect::data
