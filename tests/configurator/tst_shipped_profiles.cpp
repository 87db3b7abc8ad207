// The provider profiles shipped in tbl/, read by Tolva's own readers as the entry dialog and the
// table writer read them: the provider list, every domain list and its look-ups both ways, an
// entry with each listed domain, and the comment lines that tell the user which field of the
// entry dialog takes which value.
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QtTest>

#include "configurator/domains_core/domain_list.h"
#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/profile_guide.h"
#include "configurator/domains_core/state_texts.h"

using tolva::EntryField;

namespace {

// Every profile in tbl/, as the provider list offers them.
const QStringList kShipped = {"cloudflare", "ddnsnow", "ddo",      "desec",  "digitalocean",
                              "duckdns",    "dyndns",  "dynu",     "dynv6",  "gandi",
                              "he",         "hetzner", "ieserver", "mydns",  "namecheap",
                              "noip",       "ovh",     "porkbun",  "strato", "valuedomain"};

// The service reads a domain value of at most this many bytes from the table.
constexpr qsizetype kDomainValueLimit = 127;

// The dialog fields a profile's comments must speak of (the display name is the user's own).
const EntryField kExplainedFields[] = {
    EntryField::Provider, EntryField::UserId,    EntryField::Password, EntryField::Email,
    EntryField::Interval, EntryField::Subdomain, EntryField::Domain,   EntryField::SetPassword,
};

bool HasBlank(const QByteArray& text) {
    return text.contains(' ') || text.contains('\t');
}

// The comment lines of a profile: those before the domain-list header that begin with ";".
QByteArray CommentBlock(const QByteArray& profile) {
    QByteArray block;
    for (const QByteArray& line : profile.split('\n')) {
        if (line.compare(tolva::kDomainListHeader, Qt::CaseInsensitive) == 0) {
            break;
        }
        if (line.startsWith(';')) {
            block += line + '\n';
        }
    }
    return block;
}

}  // namespace

class ShippedProfilesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void providerListIsTheShippedSet();
    void domainList_data();
    void domainList();
    void comments_data();
    void comments();
    void answerCodesAreExplained();

  private:
    void AddProfileRows();
    QString previousDir_;
};

void ShippedProfilesTest::initTestCase() {
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QStringLiteral(TAMSEL_SOURCE_DIR)));
}

void ShippedProfilesTest::cleanupTestCase() {
    QDir::setCurrent(previousDir_);
}

void ShippedProfilesTest::providerListIsTheShippedSet() {
    QStringList names = tolva::ListProviderNames();
    names.sort();
    QCOMPARE(names, kShipped);
}

void ShippedProfilesTest::AddProfileRows() {
    QTest::addColumn<QByteArray>("provider");
    for (const QString& name : kShipped) {
        QTest::newRow(name.toUtf8().constData()) << name.toUtf8();
    }
}

void ShippedProfilesTest::domainList_data() {
    AddProfileRows();
}

// Each domain reads back as itself: its key gives its value when the table is written and its
// value gives its key when the table is read, so no domain is lost or changed by a save.
void ShippedProfilesTest::domainList() {
    QFETCH(QByteArray, provider);
    const auto lines = tolva::ReadDomainList(provider);
    QVERIFY(lines.has_value());
    // A provider whose domains are the user's own lists none: the user types the domain.
    QCOMPARE(lines->empty(), tolva::ParseProfileGuide(*tolva::ReadProfileText(provider)).ownDomain);
    QSet<QByteArray> keys;
    QSet<QByteArray> values;
    for (const tolva::DomainLine& line : *lines) {
        QVERIFY2(!line.key.isEmpty() && !HasBlank(line.key), line.key.constData());
        QVERIFY2(!line.value.isEmpty() && !HasBlank(line.value), line.value.constData());
        QVERIFY2(line.value.size() <= kDomainValueLimit, line.value.constData());
        QVERIFY2(!keys.contains(line.key), line.key.constData());
        QVERIFY2(!values.contains(line.value), line.value.constData());
        keys.insert(line.key);
        values.insert(line.value);
        QCOMPARE(tolva::LookupDomainValue(provider, line.key), std::optional(line.value));
        QCOMPARE(tolva::LookupDomainKey(provider, line.value), std::optional(line.key));

        CDomainEntry entry;
        entry.szName = "home";
        entry.szProvider = provider;
        entry.nAuto = 1;
        entry.nInterval = 28;
        entry.szSubdomain = "myhome";
        entry.szSetPassword = "secret";
        entry.szDomain = line.key;
        const auto refusal = tolva::CheckEntry(entry, line.value);
        QVERIFY2(!refusal, refusal ? refusal->message.toUtf8().constData() : "");
    }
}

void ShippedProfilesTest::comments_data() {
    AddProfileRows();
}

// The comments are UTF-8 text that names the profile as the "DDNS名" field takes it and speaks
// of every field of the entry dialog by the label the dialog shows.
void ShippedProfilesTest::comments() {
    QFETCH(QByteArray, provider);
    QFile file(QStringLiteral("tbl/%1.ini").arg(QString::fromUtf8(provider)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray block = CommentBlock(file.readAll());
    QVERIFY(!block.isEmpty());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(block);
    QVERIFY(!utf8.hasError());
    QVERIFY2(text.contains(QString::fromUtf8("DDNS名: ") + QString::fromUtf8(provider) + '\n'),
             provider.constData());
    for (EntryField field : kExplainedFields) {
        QVERIFY2(text.contains(tolva::FieldLabel(field)),
                 tolva::FieldLabel(field).toUtf8().constData());
    }
}

// Every refusal and try-later text a shipped profile names is what Tolva shows a held-back entry
// with: each is told with its meaning in plain words, not as the bare code.
void ShippedProfilesTest::answerCodesAreExplained() {
    QSet<QByteArray> codes;
    for (const QString& name : kShipped) {
        QFile file(QStringLiteral("tbl/") + name + QStringLiteral(".ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (QByteArray line : file.readAll().split('\n')) {
            line = line.trimmed();
            for (const QByteArray& key : {QByteArray("refuse="), QByteArray("retry=")}) {
                if (line.startsWith(key)) {
                    codes.insert(line.mid(key.size()));
                }
            }
        }
    }
    QVERIFY(codes.contains("badauth") && codes.contains("911"));
    for (const QByteArray& code : codes) {
        const QString told = tolva::ExplainProviderCode(code);
        QVERIFY2(told.startsWith(QString::fromLatin1(code) + QString::fromUtf8("：")) &&
                     told.size() > code.size() + 4,
                 code.constData());
    }
    QCOMPARE(tolva::ExplainProviderCode("something-else"), QString("something-else"));
}

QTEST_APPLESS_MAIN(ShippedProfilesTest)
#include "tst_shipped_profiles.moc"
