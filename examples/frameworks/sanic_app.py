"""A small Sanic service with a blueprint, middleware, listeners and static files."""

from sanic import Blueprint, Request, Sanic, response
from sanic.exceptions import NotFound

app = Sanic("inventory")
bp = Blueprint("stock", url_prefix="/stock")
STOCK = {}


@app.listener("before_server_start")
async def setup(app, loop):
    STOCK.clear()


@app.middleware("request")
async def add_request_id(request: Request):
    request.ctx.request_id = request.headers.get("X-Request-ID")


@app.get("/health")
async def health(request: Request):
    return response.json({"status": "ok"})


@bp.post("/<sku>")
async def add_stock(request: Request, sku: str):
    payload = request.json.get("count")
    STOCK[sku] = STOCK.get(sku, 0) + payload
    return response.json({"sku": sku, "count": STOCK[sku]}, status=201)


@bp.get("/<sku>")
async def get_stock(request, sku):
    request.args.get("verbose")
    if sku not in STOCK:
        raise NotFound(f"unknown sku {sku}")
    return response.json({"sku": sku, "count": STOCK[sku]})


@app.exception(NotFound)
async def not_found(request, exception):
    return response.text("not found", status=404)


@app.websocket("/updates")
async def updates(request, ws):
    while True:
        data = await ws.recv()
        await ws.send(data)


app.static("/static", "./static")
app.blueprint(bp)
