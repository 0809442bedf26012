/*
 * Walks a function body once, records each examined Call and each Try with handlers as steps, and
 * uses that walk to gate the data detectors. Walker serves both uses: walk_body gives it a name
 * test that marks the walk as hit, while SharedWalk::of runs it with no test and keeps the
 * examined values instead. walk_if_fired later replays the test against that kept record. The
 * shared record is built on the first call to of and returned to every later call, together with
 * any Python error the walk raised.
 */
#include "detectors/data_walk.hpp"

#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/web_common.hpp"

namespace vyr::detect::data {
namespace {

class Walker {
public:
    // examined is null for a plain walk; when it is given, each examined Call or Attribute is
    // appended in the order met.
    Walker(NameTest test, BodyWalk& out, std::vector<SharedWalk::Examined>* examined = nullptr)
        : test_(test), out_(out), examined_(examined) {}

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
                // If, For and While pass the flag on unchanged to both branches, so only an
                // enclosing Try's orelse ever turns it on.
                branches(stmt.get(), in_try_orelse, in_try_orelse);
                break;
            case Kind::Try: {
                Ref handlers = try_attr(stmt.get(), attr::handlers);
                if (!as_list(handlers.get()).empty()) {
                    // The step is pushed before the Try's body is walked, so it comes before every
                    // Call step of that body.
                    out_.steps.push_back({BodyStep::Type::TryHandlers, in_try_orelse, {}});
                }
                // The body keeps the outer flag and the orelse is walked with it set; handlers and
                // finalbody are never walked.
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
            // A Call whose callee gives no name yields no step and is not examined.
            if (!callee_name(value, name)) return;
            if (scanning() && test_(name)) out_.hit = true;
            // The index is taken before the push below, so it names the step about to be added;
            // with two steps already recorded, the entry holds 2.
            if (examined_ != nullptr) examined_->push_back({{}, out_.steps.size()});
            out_.steps.push_back({BodyStep::Type::Call, in_try_orelse, std::move(name)});
            break;
        }
        case Kind::Attribute:
            if (examined_ != nullptr) examined_->push_back({Ref::borrow(value), 0});
            // Because of the short-circuit, dotted_name runs only while scanning, so an Attribute
            // is not named after a hit or when no test is given.
            if (scanning() && test_(dotted_name(value))) out_.hit = true;
            break;
        default:
            break;
        }
    }

    // After the first hit no more tests run, but the walk goes on, so the steps stay complete.
    bool scanning() const noexcept { return test_ != nullptr && !out_.hit; }

    NameTest test_;
    BodyWalk& out_;
    std::vector<SharedWalk::Examined>* examined_;
};

}  // namespace

BodyWalk walk_body(PyObject* body, NameTest test) {
    BodyWalk out;
    Walker(test, out).statements(body, false);
    return out;
}

const SharedWalk::Record& SharedWalk::of(PyObject* body) {
    // Once a record exists it is returned whatever body is passed.
    if (record_) return *record_;
    Record record;
    BodyWalk walk;
    try {
        // No test is given here; the record keeps what was examined, and each detector tests it in
        // walk_if_fired.
        Walker(nullptr, walk, &record.examined).statements(body, false);
    } catch (const PyErrorSet&) {
        // Steps and examined values met before the error stay in the record; a PyErrorSet with no
        // pending exception is rethrown, and then nothing is cached.
        record.error = take_pending_exception();
        if (!record.error) throw;
    }
    record.steps = std::move(walk.steps);
    return record_.emplace(std::move(record));
}

std::optional<BodyWalk> walk_if_fired(const FunctionView& f, bool by_heading, NameTest test) {
    if (f.body_walk == nullptr) {
        // With by_heading the walk runs untested, so hit stays false in the returned walk.
        BodyWalk walk = walk_body(f.body, by_heading ? nullptr : test);
        if (!by_heading && !walk.hit) return std::nullopt;
        return walk;
    }
    // The shared walk, read as this detector's own walk would have gone: the examined values
    // are tested in order until one passes (an Attribute is named only then), and a walk that
    // raised raises after the values it examined first.
    const SharedWalk::Record& record = f.body_walk->of(f.body);
    bool hit = false;
    if (!by_heading) {
        for (const SharedWalk::Examined& e : record.examined) {
            hit = e.attribute ? test(dotted_name(e.attribute.get())) : test(record.steps[e.step].name);
            if (hit) break;
        }
    }
    if (record.error) {
        // restore_exception takes a copy of the Ref, so the record keeps its own reference and
        // every detector reading it raises the same error.
        restore_exception(record.error);
        throw_pending();
    }
    if (!by_heading && !hit) return std::nullopt;
    // The steps are copied, so the shared record stays whole for the next detector.
    return BodyWalk{record.steps, hit};
}

}  // namespace vyr::detect::data
