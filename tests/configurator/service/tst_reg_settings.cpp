// Tolva's registry routines over a private registry: defaults, the 256-byte text buffer, the
// unexamined value type, HKEY_CLASSES_ROOT paths and the silent writes.
#include <QDir>
#include <QtTest>

#include "configurator/shell/reg_settings.h"
#include "platform/registry.h"
#include "tests/configurator/service/sandbox.h"

using tolva::test::RegistrySandbox;

namespace {

constexpr char kKey[] = "SOFTWARE\\TAMSEL\\TOLVA";

}  // namespace

class RegSettingsTest : public QObject {
    Q_OBJECT

  private slots:
    void readDword_data();
    void readDword();
    void readString_data();
    void readString();
    void classesRootPathKeepsTheDefault();
    void writesNeedAnExistingKey();
    void failedSetIsReported();
    void writesStoreNumberAndText();
};

// Rows: what is stored under "V" (nothing, "dword:..." or "sz:..."), the result with default 7.
void RegSettingsTest::readDword_data() {
    QTest::addColumn<bool>("key");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("no key") << false << QByteArray() << 7;
    QTest::newRow("no value") << true << QByteArray() << 7;
    QTest::newRow("number") << true << QByteArray("dword:00003840") << 14400;
    QTest::newRow("top bit set reads negative") << true << QByteArray("dword:ffffffff") << -1;
    QTest::newRow("text of 3 bytes is no number") << true << QByteArray("sz:abc") << 7;
    QTest::newRow("text of 1 byte is no number") << true << QByteArray("sz:\x01") << 7;
    QTest::newRow("text longer than 4 bytes") << true << QByteArray("sz:abcd") << 7;
    QTest::newRow("unreadable value file") << true << QByteArray("garbage") << 7;
}

void RegSettingsTest::readDword() {
    QFETCH(bool, key);
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    RegistrySandbox sandbox;
    if (key) {
        sandbox.CreateKey(kKey);
    }
    if (!stored.isEmpty()) {
        QFile file(sandbox.Path(QStringLiteral("registry/SOFTWARE/TAMSEL/TOLVA/V")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    QCOMPARE(tolva::ReadRegDword(kKey, "V", 7), expected);
}

// Rows: the stored text (null: none), the buffer size, the result with default "dflt".
void RegSettingsTest::readString_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("bufferBytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no value") << QByteArray() << 256 << QByteArray("dflt");
    QTest::newRow("empty text") << QByteArray("") << 256 << QByteArray("");
    QTest::newRow("255 bytes fit with the terminator")
        << QByteArray(255, 'x') << 256 << QByteArray(255, 'x');
    QTest::newRow("256 bytes do not fit") << QByteArray(256, 'x') << 256 << QByteArray("dflt");
    QTest::newRow("UTF-8 counted in bytes: 85 kana are 255 bytes")
        << QString(85, QChar(0x30C4)).toUtf8() << 256 << QString(85, QChar(0x30C4)).toUtf8();
    QTest::newRow("UTF-8 counted in bytes: 86 kana are 258 bytes")
        << QString(86, QChar(0x30C4)).toUtf8() << 256 << QByteArray("dflt");
    QTest::newRow("small buffer") << QByteArray("abcd") << 4 << QByteArray("dflt");
}

void RegSettingsTest::readString() {
    QFETCH(QByteArray, stored);
    QFETCH(int, bufferBytes);
    QFETCH(QByteArray, expected);
    RegistrySandbox sandbox;
    sandbox.CreateKey(kKey);
    if (!stored.isNull()) {
        sandbox.SetString(kKey, "V", stored);
    }
    const std::string text =
        tolva::ReadRegString(kKey, "V", "dflt", static_cast<std::size_t>(bufferBytes));
    QCOMPARE(QByteArray::fromStdString(text), expected);
}

// Only HKEY_LOCAL_MACHINE exists here: a path naming HKEY_CLASSES_ROOT never opens, even
// when a key of that name has been made below HKEY_LOCAL_MACHINE.
void RegSettingsTest::classesRootPathKeepsTheDefault() {
    RegistrySandbox sandbox;
    sandbox.SetString("HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command", "x", "browser");
    QCOMPARE(tolva::ReadRegString("HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command", "x", "d"),
             std::string("d"));
}

void RegSettingsTest::writesNeedAnExistingKey() {
    RegistrySandbox sandbox;
    QCOMPARE(tolva::WriteRegDword(kKey, "Timeout", 60),
             static_cast<tamsel::platform::LONG>(tamsel::platform::ERROR_FILE_NOT_FOUND));
    QCOMPARE(tolva::WriteRegString(kKey, "QueryIPSite", "http://echo.example.jp/"),
             static_cast<tamsel::platform::LONG>(tamsel::platform::ERROR_FILE_NOT_FOUND));
    QVERIFY(!sandbox.KeyExists(kKey));
}

void RegSettingsTest::writesStoreNumberAndText() {
    RegistrySandbox sandbox;
    sandbox.CreateKey(kKey);
    tolva::WriteRegDword(kKey, "Timeout", -2);
    QCOMPARE(tolva::WriteRegString(kKey, "QueryIPSite", "http://echo.example.jp/"),
             static_cast<tamsel::platform::LONG>(tamsel::platform::ERROR_SUCCESS));
    QCOMPARE(sandbox.StoredValue(kKey, "Timeout"), QByteArray("dword:fffffffe"));
    QCOMPARE(sandbox.StoredValue(kKey, "QueryIPSite"), QByteArray("sz:http://echo.example.jp/"));
}

// The key opens and closes, but the value cannot be replaced (a folder has its name): the write
// reports the failure instead of the close's success.
void RegSettingsTest::failedSetIsReported() {
    RegistrySandbox sandbox;
    sandbox.CreateKey(kKey);
    QVERIFY(QDir().mkpath(sandbox.Path("registry/SOFTWARE/TAMSEL/TOLVA/Timeout")));
    QVERIFY(QDir().mkpath(sandbox.Path("registry/SOFTWARE/TAMSEL/TOLVA/QueryIPSite")));
    QVERIFY(tolva::WriteRegDword(kKey, "Timeout", 60) != tamsel::platform::ERROR_SUCCESS);
    QVERIFY(tolva::WriteRegString(kKey, "QueryIPSite", "http://echo.example.jp/") !=
            tamsel::platform::ERROR_SUCCESS);
    QCOMPARE(tolva::WriteRegDword(kKey, "LogEnabled", 1),
             static_cast<tamsel::platform::LONG>(tamsel::platform::ERROR_SUCCESS));
}

QTEST_MAIN(RegSettingsTest)
#include "tst_reg_settings.moc"
