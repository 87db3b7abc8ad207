#include "configurator/domains/entry_rules.h"

#include <algorithm>
#include <array>
#include <climits>

#include "configurator/domains/word_scanner.h"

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

std::optional<Refusal> CheckName(const QByteArray& name) {
    if (name.isEmpty()) {
        return Refuse(EntryField::Name, "を入力して下さい。");
    }
    if (name.contains('\n') || name.contains('\r')) {
        return Refuse(EntryField::Name, "に改行は使えません。");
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

// A word of a table line: no blank inside, and not empty while a later word of its line is
// not, since the reader would then take the later word for this one.
std::optional<Refusal> CheckWord(EntryField field, const QByteArray& value, bool laterWordFilled) {
    if (HasWordSpace(value)) {
        return Refuse(field, "に空白は使えません。");
    }
    if (value.isEmpty() && laterWordFilled) {
        return Refuse(field, "を入力して下さい。");
    }
    return std::nullopt;
}

std::optional<Refusal> CheckLengths(const CDomainEntry& entry) {
    const std::array<std::pair<EntryField, const QByteArray*>, 8> fields = {{
        {EntryField::Name, &entry.szName},
        {EntryField::Provider, &entry.szProvider},
        {EntryField::UserId, &entry.szUserId},
        {EntryField::Password, &entry.szPassword},
        {EntryField::Email, &entry.szEmail},
        {EntryField::Subdomain, &entry.szSubdomain},
        {EntryField::Domain, &entry.szDomain},
        {EntryField::SetPassword, &entry.szSetPassword},
    }};
    for (const auto& [field, value] : fields) {
        if (value->size() > kMaxFieldBytes) {
            return Refuse(field, "は255バイト以内で入力して下さい。");
        }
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

std::optional<Refusal> CheckEntry(const CDomainEntry& entry,
                                  const std::optional<QByteArray>& domainValue) {
    if (auto refusal = CheckLengths(entry)) {
        return refusal;
    }
    if (auto refusal = CheckName(entry.szName)) {
        return refusal;
    }
    const QByteArray value = domainValue.value_or(QByteArray());
    const bool setPasswordFollows = !entry.szSetPassword.isEmpty() || !value.isEmpty();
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
    return CheckWord(EntryField::SetPassword, entry.szSetPassword, !value.isEmpty());
}

}  // namespace tolva
