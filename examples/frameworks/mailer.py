"""Email for the shop: Django mail, SendGrid, plain SMTP and a newsletter."""

from __future__ import annotations

import smtplib
from email.message import EmailMessage

import sendgrid
from django.core.mail import EmailMultiAlternatives, send_mail
from django.template.loader import render_to_string

from shop.settings import SENDGRID_KEY, SMTP_HOST


def send_welcome_email(user) -> None:
    send_mail("Welcome!", f"Hello {user.name}", "shop@example.com", [user.email])


def send_order_confirmation(to_address: str, subject: str, html_body: str, attachment_path: str) -> None:
    message = EmailMultiAlternatives(subject, "", "shop@example.com", [to_address])
    message.attach_alternative(html_body, "text/html")
    message.attach_file(attachment_path)
    message.send()


def send_template_email(recipient: str, template_name: str, context: dict) -> None:
    html = render_to_string(template_name, context)
    client = sendgrid.SendGridAPIClient(SENDGRID_KEY)
    client.send({"to": recipient, "html": html})


def send_newsletter(subscribers: list[str], body: str) -> None:
    server = smtplib.SMTP(SMTP_HOST)
    for address in subscribers:
        message = EmailMessage()
        message.set_content(body)
        message["To"] = address
        server.send_message(message)
    server.quit()


def verify_email_address(address: str) -> bool:
    ok = validate_email(address)
    return bool(ok)
