#include "configurator/domains_core/detection_state.h"

#include <QList>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "configurator/domains_core/entry_state.h"
#include "configurator/domains_core/state_file.h"
#include "configurator/domains_core/state_texts.h"

namespace tolva {

namespace {

constexpr char kTimeFormat[] = "yyyy/MM/dd HH:mm";
constexpr int kAddressNumbers = 4;
constexpr int kAddressDigits = 3;
constexpr int kAddressNumberLimit = 255;
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255" is the longest IPv6 address text.
constexpr qsizetype kIPv6AddressLength = 45;

struct SourceName {
    const char* name;
    Detection::Source source;
};
constexpr std::array kSources = {
    SourceName{"local", Detection::Source::kLocal},
    SourceName{"agreed", Detection::Source::kAgreed},
    SourceName{"single", Detection::Source::kSingle},
    SourceName{"user-site", Detection::Source::kUserSite},
    SourceName{"none", Detection::Source::kNone},
};

// Only printable ASCII and line ends, as the service writes it.
bool IsPlainText(const QByteArray& content) {
    return std::all_of(content.begin(), content.end(),
                       [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
}

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString When(const QDateTime& time) {
    return time.toString(QString::fromLatin1(kTimeFormat));
}

QString Sites(const QByteArrayList& sites) {
    QStringList names;
    for (const QByteArray& site : sites) {
        names << QString::fromLatin1(site);
    }
    return names.join(Text("、"));
}

// How the address was found.
QString HowFound(const Detection& detection) {
    const QString sites = Sites(detection.sites);
    switch (detection.source) {
        case Detection::Source::kLocal:
            return Text(
                "このコンピューターのネットワークインターフェースにあるアドレスです。"
                "確認サイトには問い合わせていません。");
        case Detection::Source::kAgreed:
            return Text("2 つの確認サイト（%1）の答えが一致しました。").arg(sites);
        case Detection::Source::kSingle:
            return Text(
                       "答えた確認サイトは %1 だけでした（確認サイトが複数あるときは、前回確認した"
                       "アドレスと同じ答えだけを使います）。")
                .arg(sites.isEmpty() ? Text("1 つ") : sites);
        case Detection::Source::kUserSite:
            return sites.isEmpty()
                       ? Text("詳細設定で指定した確認サイトの答えです。")
                       : Text("詳細設定で指定した確認サイト（%1）の答えです。").arg(sites);
        case Detection::Source::kNone:
            break;
    }
    return {};
}

// Why nothing was found, and what the user can do.
QString WhyNotFound(const QByteArray& reason, const QByteArray& last) {
    const QString checkNetwork =
        Text("ネットワークの接続を確かめるか、設定 → 詳細設定で確認サイトを指定して下さい。");
    if (reason == "unconfirmed") {
        const QString before =
            last.isEmpty()
                ? Text("前回確認したアドレスがないため、")
                : Text("前回確認したアドレス（%1）と違うため、").arg(QString::fromLatin1(last));
        return Text("答えた確認サイトは 1 つだけで、その答えは") + before +
               Text(
                   "使っていません（ほかのサイトに届かない間に、誤った答えを返すサイトや乗っ取"
                   "られたサイトが登録先を変えてしまうのを防ぐためです）。\n"
                   "ほかの確認サイトに届かない理由（ネットワーク、ファイアウォール、サイトの停止な"
                   "ど）を確かめるか、設定 → 詳細設定で信頼できる確認サイトを指定して下さい。");
    }
    if (reason == "no-ipv4") {
        return Text(
                   "このコンピューターには IPv4 でインターネットに出る経路がないため、確認サイト"
                   "に問い合わせられませんでした（確認サイトには IPv4 だけで問い合わせます。"
                   "IPv6 だけの回線か、ネットワークにつながっていません）。\n") +
               checkNetwork;
    }
    if (reason == "disagree") {
        return Text(
            "確認サイトの答えたアドレスが一致しなかったため、どのアドレスも使っていません"
            "（誤った答えを返すサイトがあるおそれがあります）。\n"
            "設定 → 詳細設定の「アドレスを確認」で確かめるか、信頼できる確認サイトを"
            "指定して下さい。");
    }
    if (reason == "no-answer") {
        return Text(
                   "アドレスを答えた確認サイトがありませんでした（ネットワークにつながっていない、"
                   "名前を解決できない、サイトが止まっている、など）。\n") +
               checkNetwork;
    }
    return checkNetwork;
}

QString ReadFailure(int error) {
    if (error == EACCES || error == EPERM) {
        return Text("アドレスの確認結果を読み込む権限がありません。");
    }
    return Text("アドレスの確認結果を読み込めませんでした。(%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

bool IsDottedAddress(const QByteArray& text) {
    const QList<QByteArray> numbers = text.split('.');
    if (numbers.size() != kAddressNumbers) {
        return false;
    }
    return std::all_of(numbers.begin(), numbers.end(), [](const QByteArray& number) {
        if (number.isEmpty() || number.size() > kAddressDigits ||
            (number.size() > 1 && number.startsWith('0')) ||
            !std::all_of(number.begin(), number.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        return number.toInt() <= kAddressNumberLimit;
    });
}

bool IsIPv6Address(const QByteArray& text) {
    if (text.isEmpty() || text.size() > kIPv6AddressLength || !text.contains(':')) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
}

namespace {

// The values of `keys` in a state record: "key=value" lines, each key at most once, other keys
// (written by a newer service) passed by. Nothing when the content is not such a record.
std::optional<std::vector<std::optional<QByteArray>>> RecordValues(const QByteArray& content,
                                                                   const QByteArrayList& keys) {
    if (content.size() > kStateFileBytes || !content.endsWith('\n') || !IsPlainText(content)) {
        return std::nullopt;
    }
    std::vector<std::optional<QByteArray>> values(keys.size());
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            return std::nullopt;
        }
        const qsizetype key = keys.indexOf(line.left(equals));
        if (key < 0) {
            continue;
        }
        if (values[key]) {
            return std::nullopt;
        }
        values[key] = line.mid(equals + 1);
    }
    return values;
}

}  // namespace

std::optional<IPv6Detection> ParseIPv6DetectionRecord(const QByteArray& content) {
    enum Key { kAddress, kTime };
    const auto values = RecordValues(content, {"address", "time"});
    if (!values) {
        return std::nullopt;
    }
    const std::optional<QByteArray>& address = (*values)[kAddress];
    const std::optional<QByteArray>& time = (*values)[kTime];
    const std::optional<qint64> seconds = time ? ParseSeconds(*time) : std::nullopt;
    if (!address || !seconds || (!address->isEmpty() && !IsIPv6Address(*address))) {
        return std::nullopt;
    }
    return IPv6Detection{*address, QDateTime::fromSecsSinceEpoch(*seconds)};
}

std::optional<Detection> ParseDetectionRecord(const QByteArray& content) {
    enum Key { kAddress, kTime, kSource, kSites, kReason, kLast, kShared };
    const auto read =
        RecordValues(content, {"address", "time", "source", "sites", "reason", "last", "shared"});
    if (!read) {
        return std::nullopt;
    }
    const std::vector<std::optional<QByteArray>>& values = *read;
    if (!values[kAddress] || !values[kTime] || !values[kSource]) {
        return std::nullopt;
    }
    const auto source = std::find_if(kSources.begin(), kSources.end(), [&](const SourceName& s) {
        return *values[kSource] == s.name;
    });
    const std::optional<qint64> time = ParseSeconds(*values[kTime]);
    if (source == kSources.end() || !time) {
        return std::nullopt;
    }
    Detection detection;
    detection.source = source->source;
    detection.address = *values[kAddress];
    const bool none = detection.source == Detection::Source::kNone;
    if (none ? !detection.address.isEmpty() : !IsDottedAddress(detection.address)) {
        return std::nullopt;
    }
    detection.time = QDateTime::fromSecsSinceEpoch(*time);
    for (const QByteArray& site : values[kSites].value_or(QByteArray()).split(' ')) {
        if (!site.isEmpty()) {
            detection.sites << site;
        }
    }
    detection.reason = values[kReason].value_or(QByteArray());
    // Optional lines: a value that is no address is passed over, as an unknown key would be.
    const QByteArray last = values[kLast].value_or(QByteArray());
    if (none && IsDottedAddress(last)) {
        detection.last = last;
    }
    const QByteArray shared = values[kShared].value_or(QByteArray());
    if (IsDottedAddress(shared)) {
        detection.shared = shared;
    }
    return detection;
}

DetectionState ReadDetectionState() {
    DetectionState state;
    const StateFile ipv6 = ReadStateFile(kIPv6DetectionFile, kStateFileBytes);
    if (ipv6.error == 0 && !ipv6.cut) {
        state.ipv6 = ParseIPv6DetectionRecord(ipv6.content);
    }
    const StateFile file = ReadStateFile(kDetectionFile, kStateFileBytes);
    if (file.error == ENOENT || file.error == ENOTDIR) {
        return state;
    }
    if (file.error != 0) {
        state.file = DetectionState::File::kUnreadable;
        state.error = file.error;
        return state;
    }
    const std::optional<Detection> detection =
        file.cut ? std::nullopt : ParseDetectionRecord(file.content);
    if (!detection) {
        state.file = DetectionState::File::kDamaged;
        return state;
    }
    state.file = DetectionState::File::kRead;
    state.detection = *detection;
    return state;
}

namespace {

// The IPv4 record's texts.
DetectionTexts DescribeIPv4Detection(const DetectionState& state) {
    switch (state.file) {
        case DetectionState::File::kMissing:
            return {Text("まだアドレスを確認していません。"),
                    Text("サービスが動いていれば、次の処理でグローバルアドレスを確認します。")};
        case DetectionState::File::kDamaged:
            return {Text("アドレスの確認結果を読み込めませんでした。"),
                    Text("確認結果のファイル（%1）の内容が正しくありません。")
                        .arg(QString::fromLatin1(kDetectionFile))};
        case DetectionState::File::kUnreadable:
            return {ReadFailure(state.error), {}};
        case DetectionState::File::kRead:
            break;
    }
    const Detection& found = state.detection;
    DetectionTexts texts;
    if (found.source == Detection::Source::kNone) {
        texts = {found.reason == "unconfirmed"
                     ? Text("答えた確認サイトが 1 つだけで、前回のアドレスと違うため、アドレスを"
                            "使っていません（%1）。")
                           .arg(When(found.time))
                     : Text("現在のアドレスを確認できませんでした（%1）。").arg(When(found.time)),
                 WhyNotFound(found.reason, found.last)};
    } else {
        texts = {Text("現在のアドレスは %1 です（%2 確認）。")
                     .arg(QString::fromLatin1(found.address), When(found.time)),
                 HowFound(found)};
    }
    if (!found.shared.isEmpty()) {
        texts.status += Text(
            " プロバイダーがこの IPv4 アドレスをほかの利用者と共有している（CGNAT）ため、外部から"
            "は接続できません。");
        texts.tip +=
            Text(
                "\nこのコンピューターの IPv4 の経路のアドレス %1 は共有アドレス空間"
                "（100.64.0.0/10）にあり、プロバイダーが 1 つのグローバルアドレスを複数の利用者で"
                "共有しています（CGNAT）。インターネットからこのアドレスあてには接続できません。"
                "IPv6 を使うか、プロバイダーの固定 IP アドレスのオプションを申し込むと、外部から"
                "接続できるようになります。")
                .arg(QString::fromLatin1(found.shared));
    }
    return texts;
}

}  // namespace

DetectionTexts DescribeDetection(const DetectionState& state) {
    DetectionTexts texts = DescribeIPv4Detection(state);
    if (state.ipv6) {
        texts.status +=
            QLatin1Char(' ') +
            DetectedIPv6Line(QString::fromLatin1(state.ipv6->address), When(state.ipv6->time));
        const QString tip = DetectedIPv6Tip(!state.ipv6->address.isEmpty());
        texts.tip = texts.tip.isEmpty() ? tip : texts.tip + QLatin1Char('\n') + tip;
    }
    return texts;
}

}  // namespace tolva
