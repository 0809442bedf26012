"""Django and Django REST framework views for a small blog."""

from django.contrib.auth.decorators import login_required
from django.shortcuts import get_object_or_404, render
from django.views.decorators.cache import cache_page
from django.views.generic import DetailView, ListView
from rest_framework import generics, permissions, serializers, viewsets
from rest_framework.decorators import action, api_view, permission_classes, throttle_classes
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.throttling import UserRateThrottle

from .models import Article, Comment


class ArticleSerializer(serializers.ModelSerializer):
    class Meta:
        model = Article
        fields = ["id", "title", "body"]


class ArticleList(ListView):
    model = Article
    template_name = "blog/article_list.html"
    paginate_by = 20


class ArticleDetail(DetailView):
    model = Article

    def get_context_data(self, **kwargs):
        context = super().get_context_data(**kwargs)
        context["comments"] = Comment.objects.filter(article=self.object)
        return context


class ArticleAPI(generics.ListCreateAPIView):
    queryset = Article.objects.filter(published=True)
    serializer_class = ArticleSerializer
    permission_classes = [permissions.IsAuthenticatedOrReadOnly]


class ArticleViewSet(viewsets.ModelViewSet):
    serializer_class = ArticleSerializer

    @action(detail=True, methods=["post"])
    def publish(self, request, pk=None):
        article = self.get_object()
        article.published = True
        article.save()
        return Response({"status": "published"})


@login_required
@cache_page(60 * 5)
def dashboard(request):
    articles = Article.objects.filter(author=request.user)
    return render(request, "blog/dashboard.html", {"articles": articles})


@api_view(["GET", "POST"])
@permission_classes([IsAuthenticated])
@throttle_classes([UserRateThrottle])
def article_collection(request):
    if request.method == "POST":
        Article.objects.create(title=request.data["title"], author=request.user)
    articles = Article.objects.all()
    return Response(ArticleSerializer(articles, many=True).data)


@api_view(["DELETE"])
def delete_article(request, pk):
    article = get_object_or_404(Article, pk=pk)
    article.delete()
    return Response(status=204)
