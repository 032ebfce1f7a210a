// The stand-in manager's script reader: JSON edge cases and how script keys
// land in the source configuration.
#include "platform/twaindsm/Json.h"
#include "platform/twaindsm/Script.h"

#include <QtTest>

using namespace twaindsm;

// Qt Test cases for the manager's JSON parser and script reader. The tests only call free
// functions: parseJson, parseScript and refusalMatches.
class TwainDsmScriptTest : public QObject {
    Q_OBJECT

private slots:
    void jsonDocuments_data();
    void jsonDocuments();
    void deepNestingIsRefused();
    void scriptKeysReachTheConfiguration();
    void refusalMatching();
    void misbehaviourKeys();
};

void TwainDsmScriptTest::jsonDocuments_data()
{
    // Each row gives the input text and whether parsing should succeed. A null firstString means
    // key "a" is not looked up.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("firstString"); // value of key "a" when it is a string
    QTest::newRow("escapes") << QByteArray(R"({"a": "q\"b\\s\/\n\t"})") << true << "q\"b\\s/\n\t";
    QTest::newRow("unicode") << QByteArray(R"({"a": "\u00e9\u4e2d"})") << true << QString::fromUtf8("\xc3\xa9\xe4\xb8\xad");
    QTest::newRow("surrogate pair") << QByteArray(R"({"a": "\ud83d\ude00"})") << true << QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("numbers and nesting") << QByteArray(R"({"n": [-1, 2.5e3, 0], "o": {"t": true, "f": false, "z": null}})")
                                         << true << QString();
    QTest::newRow("empty containers") << QByteArray(R"( { "a" : "" , "b" : [ ] , "c" : { } } )") << true << QString();
    QTest::newRow("unterminated string") << QByteArray(R"({"a": "abc)") << false << QString();
    // A raw line feed inside a string literal is refused; only the escaped form \n is accepted.
    QTest::newRow("raw newline in string") << QByteArray("{\"a\": \"x\ny\"}") << false << QString();
    QTest::newRow("bad escape") << QByteArray(R"({"a": "\x"})") << false << QString();
    QTest::newRow("short unicode escape") << QByteArray(R"({"a": "\u12"})") << false << QString();
    // A high surrogate followed by an escape that is not a low surrogate makes the whole document
    // invalid. It is not replaced.
    QTest::newRow("lone low surrogate pair") << QByteArray(R"({"a": "\ud83d\u0041"})") << false << QString();
    QTest::newRow("trailing comma") << QByteArray(R"({"a": 1,})") << false << QString();
    QTest::newRow("trailing text") << QByteArray(R"({"a": 1} x)") << false << QString();
    QTest::newRow("bare word") << QByteArray(R"({"a": yes})") << false << QString();
    QTest::newRow("lone minus") << QByteArray(R"({"a": -})") << false << QString();
    // Empty input is an error, not an empty value.
    QTest::newRow("empty") << QByteArray("") << false << QString();
}

void TwainDsmScriptTest::jsonDocuments()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QString, firstString);
    JsonValue value;
    std::string error;
    // parseJson reports success through its return value, and the next check ties that to the
    // error text.
    QCOMPARE(parseJson(text.toStdString(), value, error), valid);
    // The error string is empty exactly when parsing succeeded.
    QCOMPARE(error.empty(), valid);
    if (!firstString.isNull()) {
        const JsonValue* a = value.find("a");
        QVERIFY(a && a->type == JsonValue::String);
        QCOMPARE(QString::fromStdString(a->string), firstString);
    }
}

void TwainDsmScriptTest::deepNestingIsRefused()
{
    // 100000 nested arrays must be refused with a message containing "deep", rather than being
    // parsed.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    JsonValue value;
    std::string error;
    QVERIFY(!parseJson(deep, value, error));
    QVERIFY(error.find("deep") != std::string::npos);
    // 60 levels still parse, so the nesting limit lies somewhere between 60 and 100000.
    const std::string fine = std::string(60, '[') + std::string(60, ']');
    QVERIFY(parseJson(fine, value, error));
}

void TwainDsmScriptTest::scriptKeysReachTheConfiguration()
{
    Script script;
    std::string error;
    const char* text = R"({
        "log": "calls.log", "logEvents": false, "dsm2": false,
        "refuse": ["DAT_ENTRYPOINT MSG_GET", {"triplet": "MSG_ENABLEDS", "rc": 2, "cc": "TWCC_DENIED"}],
        "sources": [
          {"name": "A", "feeder": false, "flatbedPages": 4, "unknownCount": true, "callback": false,
           "readyAfterEvents": 5, "closeRequestAfter": 2,
           "transferResults": [{"page": 3, "rc": "TWRC_CANCEL"}],
           "capabilities": {"ICAP_PIXELTYPE": "enumeration", "CAP_INDICATORS": "unsupported"},
           "dib": {"width": 101, "height": 10, "sizeImageZero": true, "topDown": true,
                   "headerSize": 108, "colorsUsed": 16, "bitCount": 4, "truncateBy": 7}},
          {"name": "B", "silent": true, "feederPages": 0}
        ]})";
    // If parsing fails, QVERIFY2 prints the parser's own error text.
    QVERIFY2(parseScript(text, "/base", script, error), error.c_str());
    // A relative log path is joined to the base folder: "/base" plus "calls.log" gives
    // "/base/calls.log".
    QCOMPARE(QString::fromStdString(script.logPath), QString("/base/calls.log"));
    QVERIFY(!script.logEvents);
    QVERIFY(!script.dsm2);
    QCOMPARE(script.refuse.size(), size_t(2));
    // The refusal's rc was written as the number 2 and its cc as a name, and both forms are
    // accepted.
    QCOMPARE(script.refuse[1].rc, TW_UINT16(TWRC_CHECKSTATUS));
    QCOMPARE(script.refuse[1].cc, TW_UINT16(TWCC_DENIED));
    QCOMPARE(script.sources.size(), size_t(2));

    const SourceConfig& a = script.sources[0];
    QCOMPARE(QString::fromStdString(a.name), QString("A"));
    QVERIFY(!a.feeder && a.unknownCount && !a.callback);
    QCOMPARE(a.flatbedPages, 4);
    // feederPages is not in source A's script, so this value of 3 is the default.
    QCOMPARE(a.feederPages, 3);
    QCOMPARE(a.readyAfterEvents, 5);
    QCOMPARE(a.closeRequestAfter, 2);
    // transferResults is keyed by page number, here page 3.
    QCOMPARE(a.transferResults.at(3), TW_UINT16(TWRC_CANCEL));
    QVERIFY(a.capFaults.at(ICAP_PIXELTYPE) == CapFault::Enumeration);
    QVERIFY(a.capFaults.at(CAP_INDICATORS) == CapFault::Unsupported);
    QCOMPARE(a.dib.width, 101);
    QCOMPARE(a.dib.height, 10);
    QVERIFY(a.dib.sizeImageZero && a.dib.topDown);
    QCOMPARE(a.dib.headerSize, 108);
    QCOMPARE(a.dib.colorsUsed, 16);
    QCOMPARE(a.dib.bitCount, 4);
    QCOMPARE(a.dib.truncateBy, 7);

    const SourceConfig& b = script.sources[1];
    // Source B omits readyAfterEvents, which leaves it at -1.
    QCOMPARE(b.readyAfterEvents, -1);
    // An explicit zero for feederPages is accepted and kept.
    QCOMPARE(b.feederPages, 0);
    // callback is true when the script does not set it.
    QVERIFY(b.callback);

    // An absolute log path stays as it is; no sources at all is allowed.
    Script other;
    QVERIFY(parseScript(R"({"log": "/tmp/x.log", "sources": []})", "/base", other, error));
    QCOMPARE(QString::fromStdString(other.logPath), QString("/tmp/x.log"));
    QVERIFY(other.sources.empty());
    // Out of range numbers are errors, not clamped.
    QVERIFY(!parseScript(R"({"sources": [{"flatbedPages": -2}]})", "", other, error));
    QVERIFY(!parseScript(R"({"sources": [{"flatbedPages": 1.5}]})", "", other, error));
    // A refusal whose words name two messages is rejected.
    QVERIFY(!parseScript(R"({"refuse": ["DG_CONTROL DAT_PARENT MSG_OPENDSM MSG_CLOSEDSM"]})", "", other, error));
}

void TwainDsmScriptTest::refusalMatching()
{
    // For a match, each word in the refusal must match part of the triplet.
    Refusal refusal;
    refusal.words = { "DAT_IDENTITY", "MSG_OPENDS" };
    QVERIFY(refusalMatches(refusal, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS));
    QVERIFY(!refusalMatches(refusal, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS));
    // A single group word matches any data type and message within that group.
    refusal.words = { "DG_IMAGE" };
    QVERIFY(refusalMatches(refusal, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
    // The same group word does not match a triplet from a different group.
    QVERIFY(!refusalMatches(refusal, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER));
}

void TwainDsmScriptTest::misbehaviourKeys()
{
    Script script;
    std::string error;
    QVERIFY2(parseScript(R"({"endlessSourceList": true, "nullEntryPoints": ["DSM_MemLock", "DSM_MemFree"],
                             "sources": [{"failingTransfersFrom": 3}]})",
                         "", script, error),
             error.c_str());
    QVERIFY(script.endlessSourceList);
    QCOMPARE(script.nullEntryPoints, (std::vector<std::string>{"DSM_MemLock", "DSM_MemFree"}));
    QCOMPARE(script.sources.at(0).failingTransfersFrom, 3);

    // Defaults: a list that ends, every entry point, transfers that work.
    Script plain;
    // With no "sources" key, the script still gets one default source. An explicit empty list
    // gives none, as checked above.
    QVERIFY(parseScript("{}", "", plain, error));
    QVERIFY(!plain.endlessSourceList && plain.nullEntryPoints.empty());
    QCOMPARE(plain.sources.at(0).failingTransfersFrom, 0);

    // DSM_Entry cannot be named in nullEntryPoints, so this script is rejected.
    QVERIFY(!parseScript(R"({"nullEntryPoints": ["DSM_Entry"]})", "", plain, error));
    // failingTransfersFrom must not be negative; its default of 0 means every transfer works.
    QVERIFY(!parseScript(R"({"sources": [{"failingTransfersFrom": -1}]})", "", plain, error));
}

// No QApplication is created; these tests need no event loop.
QTEST_APPLESS_MAIN(TwainDsmScriptTest)
#include "tst_twaindsmscript.moc"
