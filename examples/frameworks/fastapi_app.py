"""A small FastAPI service: typed endpoints, a websocket, middleware and handlers."""

import time
from typing import List, Optional

from fastapi import Depends, FastAPI, HTTPException, Request, WebSocket
from fastapi.responses import JSONResponse
from pydantic import BaseModel

app = FastAPI()


class ItemModel(BaseModel):
    id: int
    name: str
    price: float


class ItemCreate(BaseModel):
    name: str
    price: float


ITEMS: dict = {}


def get_db():
    return ITEMS


@app.on_event("startup")
async def warm_up():
    ITEMS.clear()


@app.middleware("http")
async def add_timing(request: Request, call_next):
    start = time.monotonic()
    response = await call_next(request)
    response.headers["X-Elapsed"] = str(time.monotonic() - start)
    return response


@app.get("/items", response_model=List[ItemModel])
async def list_items(limit: int = 10, q: Optional[str] = None) -> List[ItemModel]:
    return list(ITEMS.values())[:limit]


@app.get("/items/{item_id}")
async def read_item(item_id: int, request: Request) -> ItemModel:
    if item_id not in ITEMS:
        raise HTTPException(status_code=404, detail="Item not found")
    return ITEMS[item_id]


@app.post("/items", status_code=201)
async def create_item(item: ItemCreate, db=Depends(get_db)):
    new_id = len(db) + 1
    db[new_id] = ItemModel(id=new_id, **item.dict())
    return JSONResponse(content={"id": new_id})


@app.websocket("/ws")
async def feed(websocket: WebSocket):
    await websocket.accept()
    while True:
        message = await websocket.receive_text()
        await websocket.send_text(message)


@app.exception_handler(HTTPException)
async def http_error(request: Request, exc: HTTPException):
    return JSONResponse(status_code=exc.status_code, content={"detail": exc.detail})
