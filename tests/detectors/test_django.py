"""Django stage for functions and the Django record of classes: decorator test, decorator
arguments, base classes, class attributes and the body scan."""

from __future__ import annotations

import textwrap

import pytest

import _vyr_testing


@pytest.mark.parametrize(
    ("decorators", "fires"),
    [
        ("@login_required", True),
        ("@api_view(['GET'])", True),
        ("@action(detail=True)", True),
        ("@decorators.cache_page(60)", True),
        ("@check_permission_level", True),
        ("@django_hook", True),
        # decorator names are final identifiers: admin.register is seen as "register"
        ("@admin.register(Article)", False),
        ("@csrf_exempt", False),
        ("", False),
    ],
)
def test_gate(stage, snippet, decorators, fires):
    assert (stage("django", snippet(decorators)) is not None) is fires


@pytest.mark.parametrize(
    ("decorators", "expected"),
    [
        (
            "@api_view(['GET', 'POST'])",
            {"framework_type": "django_rest_framework", "is_api_view": True, "http_methods": ["GET", "POST"]},
        ),
        ("@api_view", {"framework_type": "django_rest_framework", "http_methods": []}),
        ("@api_view(METHODS)", {"http_methods": []}),
        # the methods keyword wins over the positional list; a keyword that is not a list does not
        ("@api_view(['GET'], methods=['PUT'])", {"http_methods": ["PUT"]}),
        ("@api_view(['GET'], methods=ALLOWED)", {"http_methods": ["GET"]}),
        ("@action(detail=True, methods=['post'])", {"http_methods": ["post"], "is_detail_action": True}),
        ("@action(detail=False)", {"is_api_view": True, "is_detail_action": False}),
        ("@login_required", {"framework_type": "django_auth", "permission_classes": ["login_required"]}),
        ("@permission_required('polls.add_choice')", {"framework_type": "django_auth", "permission_classes": ["polls.add_choice"]}),
        (
            "@login_required\n@permission_required('blog.change_post', raise_exception=True)",
            {"framework_type": "django_auth", "permission_classes": ["login_required", "blog.change_post"]},
        ),
        (
            "@permission_required(['blog.view_post', PERM], 'blog.add_post')\n@login_required",
            {"permission_classes": ["login_required"]},
        ),
        ("@permission_required(['blog.view_post', PERM], 3)", {"permission_classes": ["blog.view_post", "PERM"]}),
        ("@permission_required", {"framework_type": "django_auth", "permission_classes": []}),
        ("@permission_classes([IsAuthenticated])", {"framework_type": "unknown", "permission_classes": ["IsAuthenticated"]}),
        (
            "@login_required\n@permission_classes([IsAuthenticated, perms.IsOwner], 'ReadOnly', 3)",
            {"permission_classes": ["login_required", "IsAuthenticated", "perms.IsOwner", "ReadOnly"]},
        ),
        ("@permission_classes([IsAuthenticated])\n@login_required", {"permission_classes": ["login_required"]}),
        # a list is flattened once only
        ("@permission_classes([[IsAdmin], IsStaff])", {"permission_classes": ["IsStaff"]}),
        (
            "@authentication_classes([TokenAuthentication, 'SessionAuthentication'])\n@throttle_classes(UserRateThrottle)",
            {
                "authentication_classes": ["TokenAuthentication", "SessionAuthentication"],
                "throttle_classes": ["UserRateThrottle"],
            },
        ),
        ("@cache_page(60 * 15)", {"framework_type": "django_cache"}),
        ("@check_permission_level", {"framework_type": "unknown", "permission_classes": []}),
    ],
)
def test_decorator_rules(stage, snippet, decorators, expected):
    info = stage("django", snippet(decorators))
    assert {key: info[key] for key in expected} == expected
    assert ("is_detail_action" in info) is ("is_detail_action" in expected)


@pytest.mark.parametrize(
    ("signature", "function_based"),
    [("def view(request):", True), ("async def view(request):", False)],
)
def test_function_based_only_for_plain_functions(stage, snippet, signature, function_based):
    info = stage("django", snippet("@login_required", signature=signature))
    assert info["is_function_based"] is function_based
    assert info["is_class_based"] is False


def test_body_scan(stage, snippet):
    body = """
    article, created = Article.objects.get_or_create(slug=slug)
    Article.objects.all().delete()
    Comment.objects.bulk_update(items)
    if created:
        ctx = get_context_data(article)
    else:
        Article.objects.filter(pk=1).update(views=1)
    with transaction.atomic():
        Article.objects.create(title='x')
    def helper():
        Article.objects.exclude(pk=1)
    return Article.objects.get(pk=1)
    """
    info = stage("django", snippet("@login_required", body))
    # get_or_create gives "get", bulk_update "update"; a chained call is named "unknown.<attr>",
    # and with blocks, nested functions and return values are not scanned
    assert info["queryset_operations"] == ["get", "update"]
    assert info["context_processors"] == ["get_context_data"]


def django_class(source: str):
    return _vyr_testing.django_class(textwrap.dedent(source))


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        (
            "class Articles(ListAPIView): pass",
            {
                "framework_type": "django_rest_framework",
                "is_api_view": True,
                "is_generic_view": False,
                "view_type": "ListAPIView",
                "is_class_based": True,
                "is_function_based": False,
            },
        ),
        ("class Articles(generic.ListView): pass", {"framework_type": "django", "view_type": "generic.ListView"}),
        ("class Base(generics.GenericAPIView): pass", {"is_generic_view": True, "is_api_view": True}),
        # the last base gives view_type; the framework type follows every base in turn
        ("class A(LoginRequiredMixin, APIView, TemplateView): pass", {"framework_type": "django", "view_type": "TemplateView", "is_api_view": True}),
        ("class MyView(View): pass", {"framework_type": "django", "view_type": "View"}),
    ],
)
def test_class_bases(source, expected):
    info = django_class(source)
    assert {key: info[key] for key in expected} == expected


@pytest.mark.parametrize(
    "source",
    [
        "class Point(Base): pass",
        "class Viewer: pass",
        "class Plain(Views): pass",
        "@login_required\nclass Page(Mixin): pass",
    ],
)
def test_classes_that_are_not_views(source):
    assert django_class(source) is None


def test_class_record_and_key_order():
    info = django_class(
        """
        class ArticleViewSet(viewsets.ModelViewSet, ListAPIView):
            model = Article
            serializer_class = serializers.ArticleSerializer
            form_class = make_form()
            template_name = "articles.html"
            queryset = Article.objects.filter(published=True)
            permission_classes = [IsAuthenticated]

            def get_queryset(self):
                return Article.objects.exclude(hidden=True)
        """
    )
    assert list(info.items()) == [
        ("framework_type", "django_rest_framework"),
        ("view_type", "ListAPIView"),
        ("http_methods", []),
        ("url_pattern", None),
        ("model_name", "Article"),
        ("template_name", None),
        ("form_class", "Unknown"),
        ("serializer_class", "ArticleSerializer"),
        ("permission_classes", []),
        ("authentication_classes", []),
        ("throttle_classes", []),
        ("queryset_operations", ["filter"]),
        ("context_processors", []),
        ("middleware_classes", []),
        ("is_generic_view", False),
        ("is_api_view", True),
        ("is_admin_view", False),
        ("is_function_based", False),
        ("is_class_based", True),
        ("has_custom_queryset", True),
    ]


def test_function_record_and_key_order(stage, snippet):
    info = stage("django", snippet("@action(detail=True, methods=['post'])", "self.get_object().save()"))
    assert list(info) == [
        "framework_type", "view_type", "http_methods", "url_pattern", "model_name", "template_name",
        "form_class", "serializer_class", "permission_classes", "authentication_classes", "throttle_classes",
        "queryset_operations", "context_processors", "middleware_classes", "is_generic_view", "is_api_view",
        "is_admin_view", "is_function_based", "is_class_based", "is_detail_action",
    ]


def test_example_views(example_document):
    document = example_document("django_views.py")
    info = {name: record["django_info"] for name, record in document["functions"].items() if record["is_django"]}
    assert {name: (i["framework_type"], i["http_methods"], i["permission_classes"]) for name, i in info.items()} == {
        "dashboard": ("django_cache", [], ["login_required"]),
        "article_collection": ("django_rest_framework", ["GET", "POST"], ["IsAuthenticated"]),
        "delete_article": ("django_rest_framework", ["DELETE"], []),
    }
    assert info["article_collection"]["throttle_classes"] == ["UserRateThrottle"]
    assert info["article_collection"]["queryset_operations"] == ["create", "all"]
    classes = document["classes"]
    assert {name: record["django_info"]["view_type"] for name, record in classes.items() if record["is_django"]} == {
        "ArticleList": "ListView",
        "ArticleDetail": "DetailView",
        "ArticleAPI": "generics.ListCreateAPIView",
    }
    assert classes["ArticleAPI"]["django_info"]["has_custom_queryset"] is True
