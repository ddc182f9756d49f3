// The rules by which the console reads the service's replies, and the rewrite of the port in
// properties.conf, without a service.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "reply_reader.h"
#include "server_port.h"
#include "test_main.h"

// Tests of pure functions: each *_data slot fills a table, and QtTest runs the matching slot once
// per row.
class ReplyTest : public QObject {
    Q_OBJECT

  private slots:
    void successTest_data();
    void successTest();
    void listRows_data();
    void listRows();
    void resultObjectDefaults();
    void failureText_data();
    void failureText();

    void rewrite_data();
    void rewrite();
    void writeReplacesTheFile();
    void writeRefusesAMissingFile();
    void readPort_data();
    void readPort();
};

void ReplyTest::successTest_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    // The rows expect success to mean a JSON object whose message is exactly the text "success".
    // Status is not looked at, since the 200 row without a message fails.
    QTest::newRow("success") << QByteArray(R"({"status":200,"message":"success"})") << true;
    QTest::newRow("with result") << QByteArray(R"({"status":200,"message":"success","result":{"status":1}})")
                                 << true;
    QTest::newRow("failed") << QByteArray(R"({"status":400,"message":"failed"})") << false;
    QTest::newRow("case matters") << QByteArray(R"({"message":"Success"})") << false;
    QTest::newRow("no message") << QByteArray(R"({"status":200})") << false;
    QTest::newRow("message not text") << QByteArray(R"({"message":1})") << false;
    // A top-level array, non-JSON bytes and an empty body are all read as failure rather than
    // raising an error.
    QTest::newRow("array") << QByteArray(R"(["success"])") << false;
    QTest::newRow("not JSON") << QByteArray("success") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void ReplyTest::successTest() {
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QCOMPARE(reply::isSuccess(body), success);
}

void ReplyTest::listRows_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");
    // Rows come from result.data in the service's order; any other shape of the reply gives no
    // rows.
    QTest::newRow("two rows in order")
        << QByteArray(R"({"message":"success","result":{"data":[{"name":"b"},{"name":"a"}]}})")
        << QStringList{"b", "a"};
    QTest::newRow("empty array") << QByteArray(R"({"result":{"data":[]}})") << QStringList{};
    QTest::newRow("no result") << QByteArray(R"({"message":"failed"})") << QStringList{};
    QTest::newRow("result not an object") << QByteArray(R"({"result":[{"name":"a"}]})") << QStringList{};
    QTest::newRow("data not an array") << QByteArray(R"({"result":{"data":{"name":"a"}}})") << QStringList{};
    QTest::newRow("not JSON") << QByteArray("{\"result\":") << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void ReplyTest::listRows() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QStringList got;
    // Each row's name is collected, so the comparison checks both the rows and their order.
    for (const QJsonValue &row : reply::listRows(body)) got.append(row.toObject().value("name").toString());
    QCOMPARE(got, names);
}

void ReplyTest::resultObjectDefaults() {
    const QJsonObject status = reply::resultObject(R"({"result":{"port":8090,"version":"1.3.9"}})");
    QCOMPARE(status.value("port").toInt(), 8090);
    QCOMPARE(status.value("version").toString(), QString("1.3.9"));
    // A missing key, and every key of an empty or broken reply, reads as 0 or the empty text.
    QCOMPARE(status.value("count").toInt(), 0);
    // An empty body, non-JSON bytes and a failed envelope without a result all give an empty
    // object.
    for (const QByteArray &body :
         {QByteArray(), QByteArray("nonsense"), QByteArray(R"({"message":"failed"})")}) {
        const QJsonObject none = reply::resultObject(body);
        QCOMPARE(none.value("port").toInt(), 0);
        QCOMPARE(none.value("message").toString(), QString());
    }
}

void ReplyTest::failureText_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // failureText wraps the console's text in red itself; the expected value builds that wrapper
    // by hand.
    const QString own = "<font color='red'>添加交易员失败！</font>";
    QTest::newRow("with a reason")
        << QByteArray(R"({"status":400,"message":"failed","reason":"trader T1 is listed already"})")
        << own + "<br>trader T1 is listed already";
    // The service's text is shown as text, never read as markup.
    QTest::newRow("markup in the reason") << QByteArray(R"({"message":"failed","reason":"name <b> & \"x\""})")
                                          << own + "<br>name &lt;b&gt; &amp; &quot;x&quot;";
    // A missing reason, a reason that is a number, no reply and non-JSON all leave the console's
    // text alone, with nothing appended.
    QTest::newRow("no reason") << QByteArray(R"({"status":400,"message":"failed"})") << own;
    QTest::newRow("reason not text") << QByteArray(R"({"message":"failed","reason":7})") << own;
    QTest::newRow("no reply") << QByteArray() << own;
    QTest::newRow("not JSON") << QByteArray("failed") << own;
}

// A failure box keeps the console's own text and adds the service's reason under it.
void ReplyTest::failureText() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(reply::failureText("添加交易员失败！", body), text);
}

void ReplyTest::rewrite_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // Only the value of the port key in the SERVER section changes; every other byte of the file
    // stays as it was.
    QTest::newRow("the port line only") << QByteArray("[LOG]\nlevel=1\n[SERVER]\nport=8090\nmode=2\n")
                                        << QByteArray("[LOG]\nlevel=1\n[SERVER]\nport=1024\nmode=2\n");
    // The key must be exactly port: monitorport, a port= inside a URL value and a port key in
    // another section are not it.
    QTest::newRow("other keys ending in port= are left alone")
        << QByteArray(
               "[LOG]\nport=8090\n[SERVER]\nmonitorport=7000\nport=8090\nsignUrl=http://h/x?port=8090\n")
        << QByteArray(
               "[LOG]\nport=8090\n[SERVER]\nmonitorport=7000\nport=1024\nsignUrl=http://h/x?port=8090\n");
    // Leading blanks, blanks around the equals sign, a trailing ; comment and CR LF line ends
    // survive; only the digits are replaced.
    QTest::newRow("blanks, comment and CR LF kept")
        << QByteArray("[SERVER]\r\n  port = 8090 ; listening\r\nmode=2\r\n")
        << QByteArray("[SERVER]\r\n  port = 1024 ; listening\r\nmode=2\r\n");
    // The section name is matched with its blanks trimmed, so "[ SERVER ]" counts. Later port keys
    // and later SERVER sections are left as they are.
    QTest::newRow("first port of the first SERVER section")
        << QByteArray("[ SERVER ]\nport=1\nport=2\n[SERVER]\nport=3\n")
        << QByteArray("[ SERVER ]\nport=1024\nport=2\n[SERVER]\nport=3\n");
    // A # line is a comment, the key match is case-sensitive, and port= with an empty value still
    // is the key and gets the port.
    QTest::newRow("comment lines and other cases are no key")
        << QByteArray("[SERVER]\n#port=8090\nPort=8090\nport=\nmode=2\n")
        << QByteArray("[SERVER]\n#port=8090\nPort=8090\nport=1024\nmode=2\n");
    // An added key goes after the section's last line with content, before the blank line that
    // ends it.
    QTest::newRow("missing key goes at the end of the section")
        << QByteArray("[SERVER]\nmode=2\n\n[TRADER]\ntraderCount=0\n")
        << QByteArray("[SERVER]\nmode=2\nport=1024\n\n[TRADER]\ntraderCount=0\n");
    // The added line takes the file's own line end, CR LF here, and the unterminated last line
    // gets one first.
    QTest::newRow("missing key in the last section without a line end")
        << QByteArray("[SERVER]\r\nmode=2") << QByteArray("[SERVER]\r\nmode=2\r\nport=1024\r\n");
    // With no SERVER section, a new one is appended after a line end is added to the file's last
    // line.
    QTest::newRow("missing section") << QByteArray("[LOG]\nlevel=1")
                                     << QByteArray("[LOG]\nlevel=1\n[SERVER]\nport=1024\n");
    // An empty file becomes just the section and the key.
    QTest::newRow("empty file") << QByteArray() << QByteArray("[SERVER]\nport=1024\n");
    // The rewrite works on bytes, so a path in a non-UTF-8 encoding elsewhere in the file comes
    // back unchanged.
    QTest::newRow("bytes that are not UTF-8 stay")
        << QByteArray("[CDEV]\nsoPath=C:\\\xb2\xe2\xca\xd4\\a.dll\n[SERVER]\nport=8090\n")
        << QByteArray("[CDEV]\nsoPath=C:\\\xb2\xe2\xca\xd4\\a.dll\n[SERVER]\nport=1024\n");
}

void ReplyTest::rewrite() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(serverport::rewrite(before, 1024), after);
}

void ReplyTest::writeReplacesTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("properties.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SERVER]\nport=8090\nmode=2\n");
    file.close();
    // Owner-only permissions are set first, so the test can see whether write keeps the file's
    // mode when it replaces it.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    QVERIFY(serverport::write(path, 65535));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[SERVER]\nport=65535\nmode=2\n"));
#ifndef Q_OS_WIN
    // POSIX modes: Windows keeps access in the folder's ACL, which the rewrite inherits anyway.
    QCOMPARE(
        file.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
        QFile::ReadOwner | QFile::WriteOwner);
#endif
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"properties.conf"});
}

void ReplyTest::writeRefusesAMissingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("properties.conf");
    // write only replaces an existing file; with none it fails and creates nothing, not even an
    // empty file.
    QVERIFY(!serverport::write(path, 1024));
    QVERIFY(!QFile::exists(path));
}

void ReplyTest::readPort_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");
    // read gives 0 for any value it cannot use: above 65535, not a number, a missing key, or a key
    // outside the SERVER section.
    QTest::newRow("set") << QByteArray("[SERVER]\nport=8090\n") << 8090;
    QTest::newRow("highest") << QByteArray("[SERVER]\nport=65535\n") << 65535;
    QTest::newRow("out of range") << QByteArray("[SERVER]\nport=70000\n") << 0;
    QTest::newRow("not a number") << QByteArray("[SERVER]\nport=http\n") << 0;
    QTest::newRow("missing key") << QByteArray("[SERVER]\nmode=2\n") << 0;
    QTest::newRow("other section") << QByteArray("[LOG]\nport=8090\n") << 0;
}

void ReplyTest::readPort() {
    QFETCH(QByteArray, content);
    QFETCH(int, port);
    QTemporaryDir dir;
    QFile file(dir.filePath("properties.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(int(serverport::read(file.fileName())), port);
    // A file that does not exist also reads as 0, the same value as an unusable port.
    QCOMPARE(int(serverport::read(dir.filePath("missing.conf"))), 0);
}

VEL_QTEST_GUILESS_MAIN(ReplyTest)
#include "reply_test.moc"
