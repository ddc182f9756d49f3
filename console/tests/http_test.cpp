// HttpRequest against the real key service, and against a peer that accepts and never answers.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "console_test_support.h"
#include "http_request.h"
#include "reply_reader.h"
#include "test_main.h"

class HttpTest : public QObject {
    Q_OBJECT

  private slots:
    void getReturnsOnlySuccessfulEnvelopes();
    void postReturnsTheBodyEitherWay();
    void everyRequestReadsThePortAgain();
    void stoppedServiceGivesNothing();
    void silentPeerTimesOutAndIsLeft();
};

void HttpTest::getReturnsOnlySuccessfulEnvelopes() {
    ct::ServiceTree service;
    service.start();
    HttpRequest http;
    const QByteArray status = http.getRequest("/mgr/status");
    QVERIFY(reply::isSuccess(status));
    QCOMPARE(reply::resultObject(status).value("port").toInt(), int(service.port));
    QCOMPARE(http.lastPath(), QString("/mgr/status"));
    // The service answers /mgr/tips with its 400 envelope: the caller gets nothing.
    QCOMPARE(http.getRequest("/mgr/tips"), QByteArray());
}

void HttpTest::postReturnsTheBodyEitherWay() {
    ct::ServiceTree service;
    service.start();
    HttpRequest http;
    QJsonObject trader{{"name", "T0001"}, {"index", "K1"}};
    QVERIFY(reply::isSuccess(http.postRequest("/mgr/addTrader", trader)));
    // A second trader of the same name is refused: the failed envelope comes back as it is.
    const QByteArray refused = http.postRequest("/mgr/addTrader", trader);
    QVERIFY(!refused.isEmpty());
    QVERIFY(!reply::isSuccess(refused));
    QCOMPARE(QJsonDocument::fromJson(refused).object().value("status").toInt(), 400);
    QVERIFY(service.logHas("mgrAddTrader name T0001, index K1"));
}

void HttpTest::everyRequestReadsThePortAgain() {
    ct::ServiceTree service;
    service.start();
    HttpRequest http;
    QVERIFY(!http.getRequest("/mgr/status").isEmpty());
    service.tree.setSetting("properties.conf", "SERVER", "port", std::to_string(vt::freeLoopbackPort()));
    QCOMPARE(http.getRequest("/mgr/status"), QByteArray());
    service.tree.setSetting("properties.conf", "SERVER", "port", std::to_string(service.port));
    QVERIFY(!http.getRequest("/mgr/status").isEmpty());
}

void HttpTest::stoppedServiceGivesNothing() {
    ct::ServiceTree service;
    HttpRequest http;
    QCOMPARE(http.getRequest("/mgr/status"), QByteArray());
    QCOMPARE(http.postRequest("/mgr/mode", QJsonObject{{"mode", 2}}), QByteArray());
}

void HttpTest::silentPeerTimesOutAndIsLeft() {
    ct::ServiceTree service;  // only for its working directory and properties.conf
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, service.port));
    QPointer<QTcpSocket> accepted;
    QByteArray received;
    connect(&peer, &QTcpServer::newConnection, this, [&] {
        accepted = peer.nextPendingConnection();
        connect(accepted, &QTcpSocket::readyRead, this, [&] { received += accepted->readAll(); });
    });

    HttpRequest http;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(http.postRequest("/mgr/mode", QJsonObject{{"mode", 2}}), QByteArray());
    QVERIFY2(clock.elapsed() >= HttpRequest::kTimeoutMs - 100, qPrintable(QString::number(clock.elapsed())));

    // What the service's front requires of the console: a loopback Host, no Origin.
    QVERIFY(accepted);
    QVERIFY2(received.startsWith("POST /mgr/mode HTTP/1.1\r\n"), received.constData());
    QVERIFY(received.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(service.port) + "\r\n"));
    QVERIFY(received.contains("\r\nContent-Type: application/json\r\n"));
    QVERIFY(!received.toLower().contains("\r\norigin:"));
    QVERIFY(received.endsWith("{\n    \"mode\": 2\n}\n"));

    // The request was given up, not left pending: the connection is closed, and a late answer
    // reaches nobody.
    QTRY_VERIFY_WITH_TIMEOUT(!accepted || accepted->state() != QAbstractSocket::ConnectedState, 2000);
}

VEL_QTEST_MAIN(HttpTest)
#include "http_test.moc"
