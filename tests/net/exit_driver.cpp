// A program that ends the way the hang needed: one kept-alive GET,
// its connection closed by closeIdleConnections, then straight out of main.
// The HTTP client's test runs it and expects it to exit at once.

#include "net/http_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QUrl>

namespace {

QCoro::Task<> getOnce(kvio::HttpClient client, QUrl url, int* status, QEventLoop* loop) {
    try {
        *status = (co_await client.get(url)).status;
    } catch (...) {
        *status = -1;
    }
    loop->quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    kvio::HttpClient client;
    int status = 0;
    QEventLoop loop;
    getOnce(client, QUrl(QString::fromUtf8(argv[1])), &status, &loop);
    if (status == 0) {
        loop.exec();
    }
    client.closeIdleConnections();
    return status == 200 ? 0 : 1;
}
