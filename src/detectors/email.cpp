// Email detector (stage 7): functions that send, template, validate or queue email, and the
// service they use (Django, Flask-Mail, FastAPI-Mail, SendGrid, Mailgun, Postmark, AWS SES,
// SMTP). Writes the email_info record.
#include "core/access.hpp"
#include "core/attrs.hpp"
#include "detectors/data.hpp"
#include "detectors/data_keys.hpp"
#include "detectors/data_patterns.hpp"
#include "detectors/data_walk.hpp"

namespace vyr::detect {
namespace {

using namespace data;
namespace k = data_key;
using sv = std::string_view;

// --- the gate ------------------------------------------------------------------------------------

constexpr sv kDecoratorEquals[] = {
    "require_email_confirmation", "email_required", "mail_required", "email_template", "email_handler", "mail_handler",
};
// Containment rows of the gate: a decorator such as "send_template" fires through "template".
constexpr sv kDecoratorContains[] = {
    "email", "mail", "notification", "message", "smtp", "sendgrid",
    "mailgun", "postmark", "ses", "newsletter", "template",
};
constexpr PatternSet kDecoratorContainsSet{words(kDecoratorContains)};
constexpr sv kMailWords[] = {"email", "mail"};
constexpr sv kSendObjects[] = {"email", "mail", "message", "notification"};
constexpr sv kHandleObjects[] = {"email", "mail", "notification"};
constexpr sv kNamePrefixes[] = {"email_", "mail_", "notify_", "message_"};
constexpr sv kNameSuffixes[] = {"_email", "_mail", "_notification", "_message"};
constexpr sv kValidationPrefixes[] = {"validate_email", "verify_email", "confirm_email"};
constexpr sv kNameContains[] = {
    "newsletter", "subscription", "unsubscribe", "smtp", "sendgrid", "mailgun", "postmark", "ses",
};
constexpr PatternSet kNameContainsSet{words(kNameContains)};
constexpr sv kNameEquals[] = {"send_mail", "send_email", "mail", "email", "notify", "message"};

// A name fires through a verb prefix paired with an email word, a fixed prefix or suffix, or a
// listed word: "send_welcome_email" (send_ with email), "notify_user" (prefix) and
// "user_unsubscribe" (contains unsubscribe) all pass.
bool gate_by_name(sv n) {
    return (n.starts_with("send_") && contains_any(n, kSendObjects)) || starts_with_any(n, kNamePrefixes) ||
           ends_with_any(n, kNameSuffixes) || (contains(n, "template") && contains_any(n, kMailWords)) ||
           starts_with_any(n, kValidationPrefixes) || (n.starts_with("process_") && contains_any(n, kMailWords)) ||
           (n.starts_with("handle_") && contains_any(n, kHandleObjects)) ||
           (contains(n, "queue") && contains_any(n, kMailWords)) || kNameContainsSet.any_in(n) ||
           equals_any(n, kNameEquals);
}

// The email call-name test: one of the call patterns, or words that count together.
constexpr sv kEmailCallPatterns[] = {
    "send_mail(", "send_mass_mail(", "mail_admins(", "mail_managers(", "EmailMessage(", "EmailMultiAlternatives(",
    "get_connection(", "Mail(", "Message(", "mail.send(", "mail.connect(", "mail.send_message(", "FastMail(",
    "MessageSchema(", "fastmail.send_message(", "SendGridAPIClient(", "sendgrid.send(", "Mail(", "sendgrid",
    "sg.send(", "mailgun.", "postmarker.", "PMMail(", "postmark.send(", "boto3.client('ses')", "ses.send_email(",
    "ses.send_raw_email(", "ses.send_bulk_templated_email(", "smtplib.", "SMTP(", "smtp.send(", "smtp.sendmail(",
    "smtp.connect(", "smtp.login(", "smtp.quit(", "validate_email(", "is_valid_email(", "email_validator",
};
// Pins the pattern table's length, so adding or removing a pattern fails to compile until the
// count is updated.
static_assert(std::size(kEmailCallPatterns) == 38);

// Each enumerator is a bit position in the mask that rows_in returns; has() shifts by it.
enum CallWord : std::uint8_t { Direct, RequestsPost, Mailgun, Render, MailWord, Send, SendObject, QueueWord };
// One text can set two bits: "email" sets both MailWord and SendObject, so "send_email" fires
// through Send with SendObject, and "email_queue.put" through QueueWord with MailWord, while
// "render_template" alone does not fire.
constexpr Pattern kEmailCallWords[] = {
    {"subscribe", Direct}, {"unsubscribe", Direct}, {"newsletter", Direct},
    {"requests.post", RequestsPost}, {"mailgun", Mailgun},
    {"render_template", Render}, {"template.render", Render},
    {"email", MailWord}, {"mail", MailWord},
    {"send", Send}, {"email", SendObject}, {"mail", SendObject}, {"message", SendObject}, {"notification", SendObject},
    {"queue", QueueWord},
};
constexpr PatternSet kEmailCalls{concat(words(kEmailCallPatterns), std::to_array(kEmailCallWords))};

bool is_email_call(sv c) {
    const std::uint64_t w = kEmailCalls.rows_in(c);
    auto has = [w](CallWord word) { return (w >> word) & 1U; };
    return has(Direct) || (has(RequestsPost) && has(Mailgun)) || (has(Render) && has(MailWord)) ||
           (has(Send) && has(SendObject)) || (has(QueueWord) && has(MailWord));
}

// --- services -------------------------------------------------------------------------------------

enum Service : std::uint8_t {
    // The order matches kServices, which is indexed by these values, and the row values of
    // kServiceCallWords are these enumerators.
    Django, FlaskMail, FastapiMail, Sendgrid, MailgunService, Postmark, AwsSes, Smtp,
    NoService,  // a decorator row that names no service
};

struct ServiceInfo {
    sv system;
    bool third_party;  // calls of the service are also listed as service operations
};
// Eight entries, one per service before NoService.
constexpr ServiceInfo kServices[] = {
    {"django", false},  {"flask-mail", false}, {"fastapi-mail", false}, {"sendgrid", true},
    {"mailgun", true},  {"postmark", true},    {"aws-ses", true},       {"smtp", false},
};

PyObject* service_flag(Service s) {
    switch (s) {
    case Django: return k::is_django_email;
    case FlaskMail: return k::is_flask_mail;
    case FastapiMail: return k::is_fastapi_mail;
    case Sendgrid: return k::is_sendgrid;
    case MailgunService: return k::is_mailgun;
    case Postmark: return k::is_postmark;
    case AwsSes: return k::is_aws_ses;
    case Smtp: return k::is_smtp;
    case NoService: break;
    }
    return nullptr;
}

// The early return for NoService, which has no flag, also keeps kServices[s] from reading past the
// eight entries.
void set_service(Dict& info, Service s) {
    PyObject* flag = service_flag(s);
    if (flag == nullptr) return;
    info.set_text(k::email_system, kServices[s].system);
    info.set_bool(flag, true);
}

// The service of a call: the first row with a contained word. (Mailgun's "requests.post" with
// "mailgun.net" needs no row of its own: such a name contains "mailgun".)
constexpr Pattern kServiceCallWords[] = {
    {"send_mail", Django}, {"EmailMessage", Django}, {"send_mass_mail", Django}, {"EmailMultiAlternatives", Django},
    {"get_connection", Django}, {"mail_admins", Django},
    {"mail.send", FlaskMail}, {"mail.connect", FlaskMail}, {"flask_mail", FlaskMail}, {"Message(", FlaskMail},
    {"Mail(", FlaskMail},
    {"FastMail", FastapiMail}, {"fastmail.send", FastapiMail}, {"MessageSchema", FastapiMail},
    {"fastapi_mail", FastapiMail},
    {"sendgrid", Sendgrid}, {"sg.send", Sendgrid}, {"SendGridAPIClient", Sendgrid}, {"sg.client", Sendgrid},
    {"mailgun", MailgunService},
    {"postmark", Postmark}, {"PMMail", Postmark}, {"PostmarkClient", Postmark}, {"postmarker", Postmark},
    {"ses.send", AwsSes}, {"boto3.client", AwsSes}, {"ses.send_email", AwsSes}, {"ses.send_raw_email", AwsSes},
    {"ses.send_bulk_templated_email", AwsSes},
    {"smtplib", Smtp}, {"SMTP(", Smtp},
};
constexpr PatternSet kServiceCalls{std::to_array(kServiceCallWords)};

// Words of the lists and flags every call may feed, one row each.
enum PassWord : std::uint8_t { Template, Validation, PassQueue, PassMail, Html, Attach };
// "email" and "mail" share one bit; a queue call counts only with it, so "email_queue.put" is a
// queue operation and "task_queue.put" is not.
constexpr Pattern kPassCallWords[] = {
    {"render_template", Template}, {"template.render", Template},
    {"validate_email", Validation}, {"is_valid_email", Validation},
    {"queue", PassQueue}, {"email", PassMail}, {"mail", PassMail},
    {"html", Html}, {"HTML", Html}, {"attach", Attach},
};
constexpr PatternSet kPassWords{std::to_array(kPassCallWords)};

// --- name and decorators -----------------------------------------------------------------------------

enum Extra : std::uint8_t { NoExtra, TemplateEmail, Notification, Newsletter, EmailValidation, EmailQueue };

PyObject* extra_flag(Extra e) {
    switch (e) {
    case TemplateEmail: return k::is_template_email;
    case Notification: return k::is_notification;
    case Newsletter: return k::is_newsletter;
    case EmailValidation: return k::is_email_validation;
    case EmailQueue: return k::has_email_queue;
    case NoExtra: break;
    }
    return nullptr;
}

void set_extra(Dict& info, Extra e) {
    if (PyObject* key = extra_flag(e)) info.set_bool(key, true);
}

// The first row whose prefix or word the name has applies.
struct NameRow {
    // Rows are padded with empty views, which the loops in classify_name skip.
    std::array<sv, 2> starts, has;
    sv email_type;
    Extra extra;
};
// The order decides: "process_notification" is a "processor" with no Notification flag, because
// the first matching row ends the search.
constexpr NameRow kNameRows[] = {
    {{"send_"}, {}, "sender", NoExtra},
    {{"validate_", "verify_"}, {}, "validation", EmailValidation},
    {{"process_", "handle_"}, {}, "processor", NoExtra},
    {{}, {"template"}, "template", TemplateEmail},
    {{}, {"queue"}, "queue", EmailQueue},
    {{}, {"newsletter", "subscription"}, "newsletter", Newsletter},
    {{}, {"notification", "notify"}, "notification", Notification},
};
// What a sender's name says more precisely; the first word found applies.
struct SenderRow {
    sv word;
    sv email_type;
    Extra extra;
};
constexpr SenderRow kSenderRows[] = {
    {"notification", "notification", Notification},
    {"newsletter", "newsletter", Newsletter},
    {"template", "template", TemplateEmail},
};

// Names matching no row keep "unknown". "send_template_email" hits the send_ row and the sender
// rows then refine it to "template" with TemplateEmail.
void classify_name(Dict& info, sv n) {
    for (const NameRow& row : kNameRows) {
        bool hit = false;
        for (sv w : row.starts) hit = hit || (!w.empty() && n.starts_with(w));
        for (sv w : row.has) hit = hit || (!w.empty() && contains(n, w));
        if (!hit) continue;
        info.set_text(k::email_type, row.email_type);
        set_extra(info, row.extra);
        if (row.email_type == "sender") {
            for (const SenderRow& s : kSenderRows) {
                if (!contains(n, s.word)) continue;
                set_extra(info, s.extra);
                info.set_text(k::email_type, s.email_type);
                break;
            }
        }
        return;
    }
}

// Per decorator, the first matching row applies.
struct DecoratorRow {
    bool exact;  // equality with one of `names`, else containment
    std::array<sv, 2> names;
    Service service;
    Extra extra;
};
// Exact rows come first, so @email_template is FlaskMail with no template flag; a containment row
// takes any name holding its word, so "sendgrid_template" is Sendgrid only.
constexpr DecoratorRow kDecoratorRows[] = {
    {true, {"require_email_confirmation", "email_required"}, Django, EmailValidation},
    {true, {"mail_required", "email_template"}, FlaskMail, NoExtra},
    {true, {"email_handler", "mail_handler"}, FastapiMail, NoExtra},
    {false, {"sendgrid"}, Sendgrid, NoExtra},
    {false, {"mailgun"}, MailgunService, NoExtra},
    {false, {"postmark"}, Postmark, NoExtra},
    {false, {"ses"}, AwsSes, NoExtra},
    {false, {"smtp"}, Smtp, NoExtra},
    {false, {"template"}, NoService, TemplateEmail},
    {false, {"notification"}, NoService, Notification},
    {false, {"newsletter"}, NoService, Newsletter},
};

// At most one row per decorator, and a later decorator's service overwrites email_system.
void apply_decorators(Dict& info, const FunctionView& f) {
    for (const DecoratorView& d : f.decorators) {
        for (const DecoratorRow& row : kDecoratorRows) {
            if (!matches_any(d.name, row.exact, row.names)) continue;
            set_service(info, row.service);
            set_extra(info, row.extra);
            break;
        }
    }
}

// --- parameters --------------------------------------------------------------------------------------

// The first category whose word the parameter name contains applies.
enum Category : std::uint8_t { Recipient, Subject, Content, TemplateParam, Attachment };
// The first row in table order whose word the name contains picks the category: "email_body" is a
// Recipient because the "email" row precedes "body", while "html_content" is Content and also
// marks HTML.
constexpr Pattern kParamWords[] = {
    {"recipient", Recipient}, {"to", Recipient}, {"email", Recipient}, {"address", Recipient},
    {"subject", Subject}, {"title", Subject},
    {"content", Content}, {"body", Content}, {"message", Content}, {"text", Content}, {"html", Content},
    {"template", TemplateParam},
    {"attachment", Attachment}, {"file", Attachment},
};
constexpr PatternSet kParamCategories{std::to_array(kParamWords)};
// Indexed by Category, as is has_keys below, so both must keep the enum's order.
constexpr sv kCategoryNames[] = {"recipient", "subject", "content", "template", "attachment"};

List email_params(Dict& info, PyObject* node) {
    PyObject* const has_keys[] = {k::has_recipient_params, k::has_subject_params, k::has_content_params,
                                  k::has_template_params, k::has_attachment_params};
    // All five flags start false, so a parameter list with no matches still writes them.
    for (PyObject* key : has_keys) info.set_bool(key, false);

    List entries;
    // The email detector's parameter reads are required: a failed one ends the detector.
    for_each_positional(node, ParamReads::Required, [&](PyObject*, PyObject* arg, sv p) {
        // Only "self" is skipped; "cls" and every other parameter get an entry.
        if (p == "self") return;
        Dict entry;
        entry.set(k::name, arg);
        // A parameter with no category still gets an entry, holding only its name.
        if (const int category = kParamCategories.first_row_in(p); category >= 0) {
            info.set_bool(has_keys[category], true);
            entry.set_text(k::param_type, kCategoryNames[category]);
            if (category == Content && contains(p, "html")) info.set_bool(k::has_html_content, true);
            if (category == TemplateParam) info.set_bool(k::is_template_email, true);
            if (category == Attachment) info.set_bool(k::has_attachments, true);
        }
        entries.append(entry);
    });
    return entries;
}

// --- the record --------------------------------------------------------------------------------------

Dict build_email_info(const FunctionView& f, const BodyWalk& walk) {
    Dict info;
    info.set_text(k::email_system, "unknown");
    info.set_text(k::email_type, "unknown");
    for (PyObject* key : {k::is_django_email, k::is_flask_mail, k::is_fastapi_mail, k::is_sendgrid, k::is_mailgun,
                          k::is_postmark, k::is_aws_ses, k::is_smtp, k::is_template_email, k::is_notification,
                          k::is_newsletter, k::is_email_validation}) {
        info.set_bool(key, false);
    }
    info.set_bool(k::is_async_email, f.is_async);
    for (PyObject* key : {k::has_attachments, k::has_html_content, k::has_email_queue}) info.set_bool(key, false);

    classify_name(info, f.name);
    apply_decorators(info, f);
    info.set(k::email_params, email_params(info, f.node).ref());

    List operations, templates, validations, queue_ops, services;
    info.set(k::email_operations, operations.ref());
    info.set(k::template_operations, templates.ref());
    info.set(k::validation_operations, validations.ref());
    info.set(k::queue_operations, queue_ops.ref());
    info.set(k::service_operations, services.ref());

    for (const BodyStep& step : walk.steps) {
        if (step.type != BodyStep::Type::Call) continue;
        const sv c = step.name;
        Callee callee(c);
        // Only calls that name a service reach email_operations; third-party services are also
        // listed as service operations.
        if (const int row = kServiceCalls.first_row_in(c); row >= 0) {
            const auto service = static_cast<Service>(row);
            set_service(info, service);
            callee.add_to(operations);
            if (kServices[service].third_party) callee.add_to(services);
        }
        const std::uint64_t w = kPassWords.rows_in(c);
        auto has = [w](PassWord word) { return (w >> word) & 1U; };
        if (has(Template)) callee.add_to(templates);
        if (has(Validation)) callee.add_to(validations);
        if (has(PassQueue) && has(PassMail)) callee.add_to(queue_ops);
        if (has(Html)) info.set_bool(k::has_html_content, true);
        if (has(Attach)) info.set_bool(k::has_attachments, true);
    }
    // These three flags are recomputed from the body's calls, replacing any true set by name,
    // decorator or parameter: "send_template_email" with no template call ends with
    // is_template_email false. has_attachments and has_html_content are not reset and keep earlier
    // trues.
    info.set_bool(k::is_template_email, templates.size() > 0);
    info.set_bool(k::is_email_validation, validations.size() > 0);
    info.set_bool(k::has_email_queue, queue_ops.size() > 0);
    return info;
}

}  // namespace

std::optional<Dict> detect_email(const FunctionView& f) {
    // The heading test covers decorators, by exact name or containment, and the function name;
    // walk_if_fired also takes the call test, and no walk means no record.
    const bool by_heading = some_decorator(f, kDecoratorEquals, kDecoratorContainsSet) || gate_by_name(f.name);
    const std::optional<BodyWalk> walk = walk_if_fired(f, by_heading, &is_email_call);
    if (!walk) return std::nullopt;
    return build_email_info(f, *walk);
}

}  // namespace vyr::detect
