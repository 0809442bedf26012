"""The email detector stage: gate, email types, decorators, parameters and the body pass."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing as t


def email(source: str):
    return t.run_data_stage("email", textwrap.dedent(source))


def email_of_body(body: str, name: str = "deliver", header: str = ""):
    lines = "\n".join("    " + line for line in textwrap.dedent(body).strip().splitlines())
    return email(f"{header}def {name}():\n{lines}\n")


RECORD_KEYS = [
    "email_system", "email_type", "is_django_email", "is_flask_mail", "is_fastapi_mail", "is_sendgrid",
    "is_mailgun", "is_postmark", "is_aws_ses", "is_smtp", "is_template_email", "is_notification",
    "is_newsletter", "is_email_validation", "is_async_email", "has_attachments", "has_html_content",
    "has_email_queue", "has_recipient_params", "has_subject_params", "has_content_params",
    "has_template_params", "has_attachment_params", "email_params", "email_operations",
    "template_operations", "validation_operations", "queue_operations", "service_operations",
]


def test_record_keys_and_defaults():
    record = email("def message():\n    pass\n")
    assert list(record) == RECORD_KEYS
    assert (record["email_system"], record["email_type"]) == ("unknown", "unknown")
    assert not any(v for v in record.values() if isinstance(v, bool))
    assert all(record[k] == [] for k in RECORD_KEYS[23:])


def test_send_mail_in_a_sender():
    record = email_of_body('send_mail("Welcome", body, sender, [user.email])', name="send_welcome_email")
    assert record["email_type"] == "sender"
    assert (record["email_system"], record["is_django_email"]) == ("django", True)
    assert record["email_operations"] == ["send_mail"]
    assert record["service_operations"] == []


@pytest.mark.parametrize(
    ("name", "email_type", "flag"),
    [
        ("send_newsletter", "newsletter", "is_newsletter"),
        ("send_notification_email", "notification", "is_notification"),
        ("notify_users", "notification", "is_notification"),
        ("newsletter_signup", "newsletter", "is_newsletter"),
        ("manage_subscription", "newsletter", "is_newsletter"),
        ("verify_email_address", "validation", None),
        ("handle_email_bounce", "processor", None),
        ("queue_mail", "queue", None),
    ],
)
def test_email_type_from_name(name, email_type, flag):
    record = email(f"def {name}():\n    pass\n")
    assert record["email_type"] == email_type
    # without body calls, the validation and queue flags end false whatever the name said
    assert {key for key, value in record.items() if value is True} == ({flag} if flag else set())


def test_template_flag_follows_the_body():
    record = email("def send_template_email():\n    pass\n")
    assert (record["email_type"], record["is_template_email"]) == ("template", False)
    record = email('def send_template_email():\n    html = render_template("welcome.html")\n')
    assert record["is_template_email"] is True and record["template_operations"] == ["render_template"]


@pytest.mark.parametrize(
    ("param", "param_type", "flag"),
    [
        ("to_address", "recipient", "has_recipient_params"),
        ("token", "recipient", "has_recipient_params"),  # contains "to"
        ("subject", "subject", "has_subject_params"),
        ("html_body", "content", "has_content_params"),
        ("template_name", "template", "has_template_params"),
        ("attachment_path", "attachment", "has_attachment_params"),
        ("count", None, None),
    ],
)
def test_parameters(param, param_type, flag):
    record = email(f"def send_email(self, {param}):\n    pass\n")
    entry = {"name": param} if param_type is None else {"name": param, "param_type": param_type}
    assert record["email_params"] == [entry]
    assert list(record["email_params"][0]) == list(entry)
    for key in ["has_recipient_params", "has_subject_params", "has_content_params", "has_template_params",
                "has_attachment_params"]:
        assert record[key] is (key == flag)


def test_parameter_side_flags():
    record = email("def send_email(html_body, attachment_path, template_name):\n    pass\n")
    assert record["has_html_content"] is True and record["has_attachments"] is True
    # the template flag is recomputed from the body's template calls
    assert record["is_template_email"] is False


@pytest.mark.parametrize(
    ("call", "system", "flag", "service_listed"),
    [
        ("smtplib.SMTP(host)", "smtp", "is_smtp", False),
        ("sendgrid.SendGridAPIClient(key)", "sendgrid", "is_sendgrid", True),
        ("self.sg.client.mail.send.post(data)", "flask-mail", "is_flask_mail", False),  # "mail.send" row first
        ("boto3.client(name)", "aws-ses", "is_aws_ses", True),
        ("ses.send_raw_email(msg)", "aws-ses", "is_aws_ses", True),
        ("mailgun_client.messages.create(data)", "mailgun", "is_mailgun", True),
        ("postmark.emails.send(msg)", "postmark", "is_postmark", True),
        ("FastMail(config)", "fastapi-mail", "is_fastapi_mail", False),
        # "fastmail.send_message" contains "mail.send", and the Flask-Mail row comes first
        ("fastmail.send_message(msg)", "flask-mail", "is_flask_mail", False),
        ("mail.send(msg)", "flask-mail", "is_flask_mail", False),
        ("EmailMultiAlternatives(subject, text)", "django", "is_django_email", False),
    ],
)
def test_services(call, system, flag, service_listed):
    record = email_of_body(call, name="send_email")
    callee = call.split("(")[0]
    assert (record["email_system"], record[flag]) == (system, True)
    assert record["email_operations"] == [callee]
    assert record["service_operations"] == ([callee] if service_listed else [])


def test_body_pass_lists_and_flags():
    record = email_of_body(
        """
        ok = validate_email(address)
        mail_queue.push(msg)
        msg.attach_alternative(html, "text/html")
        body = self.render_html(ctx)
        if ok:
            template.render(ctx)
        """,
        name="send_email",
    )
    assert record["validation_operations"] == ["validate_email"]
    assert record["queue_operations"] == ["mail_queue.push"]
    assert record["template_operations"] == ["template.render"]
    assert record["has_attachments"] is record["has_html_content"] is True
    assert record["is_email_validation"] is record["has_email_queue"] is record["is_template_email"] is True
    assert record["email_operations"] == []


@pytest.mark.parametrize(
    ("decorator", "system", "flags", "not_flags"),
    [
        # "ses" is contained in "cache_responses"
        ("@cache_responses", "aws-ses", ["is_aws_ses"], []),
        ("@sendgrid_notification", "sendgrid", ["is_sendgrid"], ["is_notification"]),
        ("@mail_required", "flask-mail", ["is_flask_mail"], []),
        ("@email_handler", "fastapi-mail", ["is_fastapi_mail"], []),
        ("@smtp_retry", "smtp", ["is_smtp"], []),
        ("@push_notification", "unknown", ["is_notification"], []),
        # the validation flag is recomputed from the body's validation calls
        ("@email_required", "django", ["is_django_email"], ["is_email_validation"]),
    ],
)
def test_decorators(decorator, system, flags, not_flags):
    record = email(f"{decorator}\ndef view():\n    pass\n")
    assert record["email_system"] == system
    assert {key for key, value in record.items() if value is True} == set(flags)
    for flag in not_flags:
        assert record[flag] is False


@pytest.mark.parametrize(
    ("body", "fires"),
    [
        ("mailer.send_email(user)", True),
        ("notifier.send_notification(user)", True),
        ("mailing_list.subscribe(user)", True),
        ("x = checks.email_validator", True),  # an attribute value counts
        ("x = email_validator", False),  # a bare name does not
        ("requests.post(MAILGUN_URL)", False),
        ("self.requests.post.mailgun()", True),
        ("template.render(ctx)", False),
        ("email_template.render(ctx)", True),
        ("print(x)", False),
        ("try:\n    pass\nfinally:\n    mailer.send_email(user)", False),
    ],
)
def test_gate_by_body_scan(body, fires):
    assert (email_of_body(body) is not None) is fires


@pytest.mark.parametrize(
    "name",
    ["send_message", "email_report", "password_reset_mail", "render_email_template", "confirm_email",
     "process_mail", "handle_notification", "smtp_check", "ses_bounce", "notify"],
)
def test_gate_by_name(name):
    assert email(f"def {name}():\n    pass\n") is not None


def test_missing_parameter_node_ends_the_detector():
    fn = ast.FunctionDef(name="send_email", args=ast.arguments(), body=[ast.Pass()], decorator_list=[])
    del fn.args  # no parameter node
    with pytest.raises(AttributeError):
        t.run_data_stage("email", ast.Module(body=[fn], type_ignores=[]))


def test_async_function():
    assert email("async def send_email():\n    pass\n")["is_async_email"] is True


def test_example_file(example_facts):
    facts = example_facts("mailer.py", "email")
    assert facts["send_welcome_email"]["email_operations"] == ["send_mail"]
    assert facts["send_order_confirmation"]["email_params"] == [
        {"name": "to_address", "param_type": "recipient"},
        {"name": "subject", "param_type": "subject"},
        {"name": "html_body", "param_type": "content"},
        {"name": "attachment_path", "param_type": "attachment"},
    ]
    assert facts["send_order_confirmation"]["has_attachments"] is True
    assert facts["send_template_email"] == {
        "email_system": "sendgrid", "email_type": "template", "is_sendgrid": True,
        "has_recipient_params": True, "has_content_params": True, "has_template_params": True,
        "email_params": [{"name": "recipient", "param_type": "recipient"},
                         {"name": "template_name", "param_type": "template"},
                         {"name": "context", "param_type": "content"}],  # "context" contains "text"
        "email_operations": ["sendgrid.SendGridAPIClient"],
        "service_operations": ["sendgrid.SendGridAPIClient"],
    }
    # SMTP first, then a Django-looking EmailMessage: the last call names the system
    assert facts["send_newsletter"]["email_system"] == "django"
    assert facts["send_newsletter"]["email_operations"] == ["smtplib.SMTP", "EmailMessage"]
    assert facts["verify_email_address"]["validation_operations"] == ["validate_email"]
