"""A small Flask service: user CRUD routes, hooks, an error handler and a cached page."""

from flask import Flask, abort, jsonify, redirect, render_template, request, url_for
from flask_caching import Cache
from flask_login import login_required

app = Flask(__name__)
cache = Cache(app)
USERS = {}


@app.before_request
def load_session():
    token = request.headers
    if not token:
        abort(401)


@app.route("/")
@cache.cached(timeout=60)
def index():
    return render_template("index.html", users=list(USERS.values()))


@app.route("/users", methods=["GET", "POST"])
@login_required
def users():
    if request.method == "POST":
        payload = request.json
        USERS[payload["id"]] = payload
        return jsonify(payload), 201
    return jsonify(list(USERS.values()))


@app.route("/users/<int:user_id>", methods=["DELETE"])
@login_required
def delete_user(user_id):
    if user_id not in USERS:
        abort(404)
    del USERS[user_id]
    return redirect(url_for("users"))


@app.errorhandler(404)
def not_found(error):
    return {"error": "not found"}, 404


@app.template_filter("shout")
def shout(text):
    return text.upper() + "!"
