"""A small Pyramid application: views declared with view_config and a route table."""

from pyramid.config import Configurator
from pyramid.httpexceptions import HTTPFound, HTTPNotFound
from pyramid.response import Response
from pyramid.view import notfound_view_config, view_config

NOTES = {}


@view_config(route_name="home", renderer="json")
def home(request):
    request.response.headers.update({"Cache-Control": "no-cache"})
    return {"notes": list(NOTES)}


@view_config(route_name="note", request_method="POST")
def add_note(request):
    body = request.json_body
    NOTES[body["id"]] = body["text"]
    return HTTPFound(location=request.route_url("home"))


@notfound_view_config()
def not_found(request):
    request.response.status = 404
    return Response("not found")


def delete_note(request):
    note_id = request.matchdict.get("id")
    if note_id not in NOTES:
        raise HTTPNotFound()
    del NOTES[note_id]
    return HTTPFound(location="/")


def main(global_config, **settings):
    config = Configurator(settings=settings)
    config.add_route("home", "/")
    config.add_route("note", "/notes")
    config.scan()
    return config.make_wsgi_app()
