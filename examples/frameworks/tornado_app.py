"""A small Tornado application: handlers with authentication and an executor."""

from concurrent.futures import ThreadPoolExecutor

import tornado.ioloop
import tornado.web
from tornado.concurrent import run_on_executor


class BaseHandler(tornado.web.RequestHandler):
    def get_current_user(self):
        return self.get_secure_cookie("user")


class MainHandler(BaseHandler):
    def get(self):
        self.write({"message": "hello"})


class ReportHandler(BaseHandler):
    executor = ThreadPoolExecutor(max_workers=4)

    @run_on_executor
    def build_report(self, name):
        return {"name": name, "rows": []}

    @tornado.web.authenticated
    async def post(self):
        name = self.get_argument("name")
        report = await self.build_report(name)
        self.set_status(201)
        self.write(report)


def get(handler):
    handler.write("module-level get")


def make_app():
    return tornado.web.Application([(r"/", MainHandler), (r"/reports", ReportHandler)], cookie_secret="x")


def main():
    app = make_app()
    app.listen(8888)
    tornado.ioloop.IOLoop.current().start()
