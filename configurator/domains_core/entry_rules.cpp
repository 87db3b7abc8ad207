#include "configurator/domains_core/entry_rules.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <vector>

#include "configurator/domains_core/table_writer.h"
#include "configurator/domains_core/word_scanner.h"

namespace tolva {

namespace {

bool IsBlankOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool IsDecimalDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString Quoted(EntryField field) {
    return QString::fromUtf8("「%1」").arg(FieldLabel(field));
}

Refusal Refuse(EntryField field, const char* textAfterLabel) {
    return {field, Quoted(field) + QString::fromUtf8(textAfterLabel)};
}

bool HasWordSpace(const QByteArray& value) {
    return std::any_of(value.begin(), value.end(), IsWordSpace);
}

bool HasControlByte(const QByteArray& value) {
    return std::any_of(value.begin(), value.end(), IsControlByte);
}

constexpr char kNoControlCharacters[] = "に制御文字は使えません。";

std::optional<Refusal> CheckName(const QByteArray& name) {
    if (name.isEmpty()) {
        return Refuse(EntryField::Name, "を入力して下さい。");
    }
    if (name.contains('\n') || name.contains('\r')) {
        return Refuse(EntryField::Name, "に改行は使えません。");
    }
    if (HasControlByte(name)) {
        return Refuse(EntryField::Name, kNoControlCharacters);
    }
    if (name[0] == ' ' || name[0] == '\'') {
        return Refuse(EntryField::Name, "の先頭に空白や「'」は使えません。");
    }
    if (name.contains('/') || name == "." || name == "..") {
        return Refuse(EntryField::Name,
                      "はファイル名に使えない名前です。「/」を含む名前、"
                      "「.」、「..」は使えません。");
    }
    if (name == kRootItemText) {
        return Refuse(EntryField::Name, "に「Dynamic DNS Lists」は使えません。");
    }
    return std::nullopt;
}

// The service reads a line of the table only up to its first zero byte: a value holding one
// (pasted text may) would lose its rest, and the later values of its line, on the way.
std::optional<Refusal> CheckNoZeroByte(const CDomainEntry& entry) {
    for (const auto& [field, value] : {
             std::pair{EntryField::Name, &entry.szName},
             std::pair{EntryField::Provider, &entry.szProvider},
             std::pair{EntryField::UserId, &entry.szUserId},
             std::pair{EntryField::Password, &entry.szPassword},
             std::pair{EntryField::Email, &entry.szEmail},
             std::pair{EntryField::Subdomain, &entry.szSubdomain},
             std::pair{EntryField::Domain, &entry.szDomain},
             std::pair{EntryField::SetPassword, &entry.szSetPassword},
         }) {
        if (value->contains('\0')) {
            return Refuse(field, "に使えない文字（NUL）が含まれています。");
        }
    }
    return std::nullopt;
}

// A word of a table line: no blank inside, and not empty while a later word of its line is
// not, since the reader would then take the later word for this one.
std::optional<Refusal> CheckWord(EntryField field, const QByteArray& value, bool laterWordFilled) {
    if (HasWordSpace(value)) {
        return Refuse(field, "に空白は使えません。");
    }
    if (HasControlByte(value)) {
        return Refuse(field, kNoControlCharacters);
    }
    if (value.isEmpty() && laterWordFilled) {
        return Refuse(field, "を入力して下さい。");
    }
    return std::nullopt;
}

// A field that holds more bytes than its limit: the message says how much must go.
Refusal TooLong(EntryField field, const QByteArray& value, qsizetype limit) {
    const qsizetype remove = CharactersToRemove(value, value.size() - limit);
    return {field, QString::fromUtf8("%1が長すぎます。\n末尾からあと%2文字減らして下さい。")
                       .arg(Quoted(field))
                       .arg(remove)};
}

std::optional<Refusal> CheckLimit(EntryField field, const QByteArray& value, qsizetype limit) {
    if (value.size() > limit) {
        return TooLong(field, value, limit);
    }
    return std::nullopt;
}

// The user ID and the password travel together as "<user>:<password>".
std::optional<Refusal> CheckCredential(const CDomainEntry& entry) {
    const qsizetype excess = entry.szUserId.size() + 1 + entry.szPassword.size() - kCredentialBytes;
    if (excess <= 0) {
        return std::nullopt;
    }
    const qsizetype remove = CharactersToRemove(entry.szUserId + entry.szPassword, excess);
    return Refusal{
        EntryField::Password,
        QString::fromUtf8("%1と%2が合わせて長すぎます。\n合わせてあと%3文字減らして下さい。")
            .arg(Quoted(EntryField::UserId), Quoted(EntryField::Password))
            .arg(remove)};
}

// The domain value comes from the profile: the user cannot shorten it in the dialog, but can
// choose another domain or have the profile mended.
std::optional<Refusal> CheckDomainValue(const CDomainEntry& entry, const QByteArray& value) {
    if (value.size() <= kWordBytes) {
        return std::nullopt;
    }
    const qsizetype remove = CharactersToRemove(value, value.size() - kWordBytes);
    return Refusal{
        EntryField::Domain,
        QString::fromUtf8("%1の「%2」は、%3%4%5 に書かれた値が長すぎるため使えません。\n"
                          "その値を末尾からあと%6文字減らすか、別のドメインを選んで下さい。")
            .arg(Quoted(EntryField::Domain), QString::fromLocal8Bit(entry.szDomain),
                 QString::fromLatin1(kProfileFolderPrefix),
                 QString::fromLocal8Bit(entry.szProvider), QString::fromLatin1(kProfileSuffix))
            .arg(remove)};
}

// The domain value goes into line 3 as the profile gives it: a control character there would
// make the service and the configurator read the line differently.
std::optional<Refusal> CheckDomainValueCharacters(const CDomainEntry& entry,
                                                  const QByteArray& value) {
    if (!HasControlByte(value)) {
        return std::nullopt;
    }
    return Refusal{
        EntryField::Domain,
        QString::fromUtf8("%1の「%2」は、%3%4%5 に書かれた値に制御文字があるため使えません。\n"
                          "別のドメインを選んで下さい。")
            .arg(Quoted(EntryField::Domain), QString::fromLocal8Bit(entry.szDomain),
                 QString::fromLatin1(kProfileFolderPrefix),
                 QString::fromLocal8Bit(entry.szProvider), QString::fromLatin1(kProfileSuffix))};
}

std::optional<Refusal> CheckLengths(const CDomainEntry& entry, const QByteArray& domainValue,
                                    const EntryLimits& limits) {
    const qsizetype cachePath = limits.baseFolder.size() + qstrlen(kCacheFolderPrefix);
    const qsizetype profilePath =
        limits.baseFolder.size() + qstrlen(kProfileFolderPrefix) + qstrlen(kProfileSuffix);
    for (auto& refusal : {
             CheckLimit(EntryField::Name, entry.szName,
                        std::min(kNameBytes, kServicePathBytes - cachePath)),
             CheckLimit(EntryField::Provider, entry.szProvider, kServicePathBytes - profilePath),
             CheckCredential(entry),
             CheckLimit(EntryField::Email, entry.szEmail, kWordBytes),
             CheckLimit(EntryField::Subdomain, entry.szSubdomain, kWordBytes),
             CheckLimit(EntryField::Domain, entry.szDomain, kDomainKeyBytes),
             CheckDomainValue(entry, domainValue),
             CheckLimit(EntryField::SetPassword, entry.szSetPassword, kWordBytes),
         }) {
        if (refusal) {
            return refusal;
        }
    }
    return std::nullopt;
}

// The written lines, each with the dialog fields that fill it; a line over the reader's limit
// is blamed on its longest field.
std::optional<Refusal> CheckLines(const CDomainEntry& entry, const QByteArray& domainValue,
                                  const EntryLimits& limits) {
    using Fields = std::vector<std::pair<EntryField, const QByteArray*>>;
    const QList<QByteArray> written = FormatRecord(entry, domainValue).split('\n');
    const Fields lines[] = {
        {{{EntryField::Name, &entry.szName}}},
        {{{EntryField::Email, &entry.szEmail}}},
        {{{EntryField::Provider, &entry.szProvider},
          {EntryField::Subdomain, &entry.szSubdomain},
          {EntryField::SetPassword, &entry.szSetPassword}}},
        {{{EntryField::UserId, &entry.szUserId}, {EntryField::Password, &entry.szPassword}}},
    };
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const qsizetype excess = written[qsizetype(i)].size() - limits.lineBytes;
        if (excess <= 0) {
            continue;
        }
        const auto longest = std::max_element(
            lines[i].begin(), lines[i].end(),
            [](const auto& a, const auto& b) { return a.second->size() < b.second->size(); });
        return TooLong(longest->first, *longest->second, longest->second->size() - excess);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> ParseInterval(const QString& text) {
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size && IsBlankOrTab(text[pos])) {
        ++pos;
    }
    qsizetype end = size;
    while (end > pos && IsBlankOrTab(text[end - 1])) {
        --end;
    }
    const QString number = text.mid(pos, end - pos);
    const bool signed_ = number.startsWith(QLatin1Char('+')) || number.startsWith(QLatin1Char('-'));
    const QString digits = number.mid(signed_ ? 1 : 0);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), IsDecimalDigit)) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    if (!ok || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

QString FieldLabel(EntryField field) {
    switch (field) {
        case EntryField::Name:
            return QString::fromUtf8("表示名");
        case EntryField::Provider:
            return QString::fromUtf8("DDNS名");
        case EntryField::UserId:
            return QString::fromUtf8("認証用ＩＤ");
        case EntryField::Password:
            return QString::fromUtf8("認証用パスワード");
        case EntryField::Email:
            return QString::fromUtf8("連絡アドレス(email)");
        case EntryField::Interval:
            return QString::fromUtf8("再設定間隔");
        case EntryField::Subdomain:
            return QString::fromUtf8("サブドメイン名（ＩＤ）");
        case EntryField::Domain:
            return QString::fromUtf8("ドメイン名");
        case EntryField::SetPassword:
            return QString::fromUtf8("設定用パスワード");
    }
    return QString();
}

std::optional<Refusal> CheckFieldLimits(const CDomainEntry& entry, const QByteArray& domainValue,
                                        const EntryLimits& limits) {
    return CheckLengths(entry, domainValue, limits);
}

EntryLimits LimitsForWorkingFolder() {
    QByteArray folder = QFile::encodeName(QDir::currentPath());
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return {folder, kLineBytes};
}

qsizetype CharactersToRemove(const QByteArray& text, qsizetype excess) {
    const QString characters = QString::fromLocal8Bit(text);
    qsizetype removedBytes = 0;
    qsizetype count = 0;
    qsizetype end = characters.size();
    while (end > 0 && removedBytes < excess) {
        qsizetype start = end - 1;
        if (start > 0 && characters[start].isLowSurrogate() &&
            characters[start - 1].isHighSurrogate()) {
            --start;
        }
        removedBytes += characters.mid(start, end - start).toLocal8Bit().size();
        end = start;
        ++count;
    }
    return count;
}

std::optional<Refusal> CheckHostName(const QString& domain) {
    const auto isHostCharacter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || IsDecimalDigit(c) ||
               c == QLatin1Char('-') || c == QLatin1Char('.');
    };
    if (std::any_of(domain.begin(), domain.end(), [](QChar c) { return c.unicode() > 0x7f; })) {
        const QString ascii = QString::fromLatin1(QUrl::toAce(domain));
        if (!ascii.isEmpty() && !CheckHostName(ascii)) {
            return Refusal{EntryField::Domain,
                           QString::fromUtf8("%1には英字のドメイン名を入力して下さい。\n"
                                             "「%2」は「%3」と入力します。")
                               .arg(Quoted(EntryField::Domain), domain, ascii)};
        }
        return Refuse(EntryField::Domain, "には英字・数字・「-」・「.」だけを使って下さい。");
    }
    if (!std::all_of(domain.begin(), domain.end(), isHostCharacter)) {
        return Refuse(EntryField::Domain, "には英字・数字・「-」・「.」だけを使って下さい。");
    }
    if (domain.size() > kHostNameChars) {
        return Refuse(EntryField::Domain, "は253文字までにして下さい。");
    }
    for (const QString& label : domain.split(QLatin1Char('.'))) {
        if (label.isEmpty()) {
            return Refuse(EntryField::Domain,
                          "の「.」で区切られた部分は、どれも1文字以上にして下さい。");
        }
        if (label.size() > kHostLabelChars) {
            return Refuse(EntryField::Domain,
                          "の「.」で区切られた部分は、どれも63文字までにして下さい。");
        }
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) {
            return Refuse(EntryField::Domain,
                          "の「.」で区切られた部分の先頭と末尾に「-」は使えません。");
        }
    }
    return std::nullopt;
}

std::optional<Refusal> CheckTypedDomain(const QString& domain) {
    if (auto refusal = CheckHostName(domain)) {
        return refusal;
    }
    return CheckLimit(EntryField::Domain, domain.toLocal8Bit(), kWordBytes);
}

std::optional<Refusal> CheckEntry(const CDomainEntry& entry,
                                  const std::optional<QByteArray>& domainValue,
                                  const EntryLimits& limits) {
    const QByteArray value = domainValue.value_or(QByteArray());
    if (auto refusal = CheckLengths(entry, value, limits)) {
        return refusal;
    }
    if (auto refusal = CheckNoZeroByte(entry)) {
        return refusal;
    }
    if (auto refusal = CheckName(entry.szName)) {
        return refusal;
    }
    // Every word before the address choice must be there, or the choice would be read as one of
    // them.
    const bool choiceFollows = !entry.szAddresses.isEmpty();
    const bool setPasswordFollows =
        !entry.szSetPassword.isEmpty() || !value.isEmpty() || choiceFollows;
    for (auto& refusal : {
             CheckWord(EntryField::Provider, entry.szProvider, true),
             CheckWord(EntryField::UserId, entry.szUserId, !entry.szPassword.isEmpty()),
             CheckWord(EntryField::Password, entry.szPassword, false),
             CheckWord(EntryField::Email, entry.szEmail, false),
             CheckWord(EntryField::Subdomain, entry.szSubdomain, setPasswordFollows),
         }) {
        if (refusal) {
            return refusal;
        }
    }
    if (!entry.szDomain.isEmpty() && !domainValue) {
        return Refuse(EntryField::Domain, "は「DDNS名」のドメイン一覧にありません。");
    }
    if (auto refusal = CheckDomainValueCharacters(entry, value)) {
        return refusal;
    }
    if (auto refusal = CheckWord(EntryField::SetPassword, entry.szSetPassword,
                                 !value.isEmpty() || choiceFollows)) {
        return refusal;
    }
    if (choiceFollows && value.isEmpty()) {
        return Refuse(EntryField::Domain, "を選んで下さい（IPv6 を登録する登録に必要です）。");
    }
    if (choiceFollows && entry.szAddresses != kIPv6Only && entry.szAddresses != kIPv4AndIPv6) {
        return Refuse(EntryField::Domain, "のあとの登録するアドレスは、4、6、46 のどれかです。");
    }
    return CheckLines(entry, value, limits);
}

}  // namespace tolva
