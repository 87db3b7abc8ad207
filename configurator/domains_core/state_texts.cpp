#include "configurator/domains_core/state_texts.h"

#include <QStringList>
#include <array>
#include <cerrno>
#include <cstring>

namespace tolva {

namespace {

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// In the order of EntryCondition.
constexpr std::array<ConditionTexts, kEntryConditionCount> kConditionTexts = {{
    {"登録済み", "緑の丸にチェック", "登録済みです。",
     "アドレスが変わったときと、更新の間隔が過ぎたときに送り直します。"},
    {"未登録", "灰色の輪", "まだ登録していません。", "次の処理で送信します。"},
    // %1: when the pass ran.
    {"前回失敗", "橙の三角に「!」", "前回の処理（%1）で登録できませんでした。",
     "次の処理で送り直します。続くときは、ネットワークの接続と登録内容を確かめて下さい。"},
    // %1: the provider's code explained.
    {"拒否", "赤の丸に白い横線", "プロバイダーに拒否されたため、送信を止めています（%1）。",
     "登録内容を直して保存すると、次の処理で送信します。"},
    // %1: until when, %2: the provider's code explained.
    {"一時停止", "青の丸に白い二本線",
     "プロバイダーの求めにより、%1 まで送信を控えています（%2）。",
     "その時刻を過ぎると、次の処理で送信します。"},
    {"変更済み", "青い輪に矢印",
     "送信を止められた後に登録内容が変更されました。次の処理で送信します。", ""},
    {"自動処理オフ", "灰色の輪に斜線", "「自動処理する」がオフのため、送信しません。",
     "送信するには、登録を開いて「自動処理する」をオンにして下さい。"},
    {"状態不明", "灰色の丸に「?」", "%1", ""},
    {"変更後未送信", "緑の輪に矢印",
     "登録した後に登録内容が変更されました。次の処理で変更後の内容を送信します。", ""},
}};

// The answer codes the shipped profiles name as refusals or try-later texts, and what they
// mean for the user. A status line is looked up by its status code.
struct CodeText {
    const char* code;
    const char* meaning;
};
constexpr CodeText kCodeTexts[] = {
    {"badauth", "ユーザー名かパスワードが違います"},
    {"!donator", "有料アカウント向けの機能を使おうとしました"},
    {"notfqdn", "ホスト名がドメイン名まで書かれていません"},
    {"nohost", "このホスト名はアカウントにありません"},
    {"numhost", "一度に送ったホスト名が多すぎます"},
    {"abuse", "送信が多すぎたため、アカウントが止められています"},
    {"badagent", "このクライアントからの送信が受け付けられていません"},
    {"dnserr", "プロバイダーの DNS に障害があります"},
    {"911", "プロバイダーに障害があるか、保守中です"},
    {"servererror", "プロバイダーのサーバーでエラーが起きました"},
    {"400", "要求の内容が正しくありません（ホスト名が空など）"},
    {"401", "ID かパスワードが違います"},
    {"404", "ドメインがプロバイダーに見つかりません"},
    {"403", "API トークンが違うか、そのドメインを変更する権限がありません"},
    {"429", "送信が多すぎるため、しばらく待つよう求められました"},
    {"\"code\":10000", "認証エラーです（API トークンが違うか、権限がありません）"},
    {"\"code\":9109", "API トークンにこの操作の権限がありません"},
    {"Invalid API key", "API キーかシークレット API キーが違います"},
    {"not opted in to API access",
     "このドメインでは API が許可されていません（ドメインの API ACCESS を有効にして下さい）"},
};

constexpr char kStatusLinePrefix[] = "HTTP/1.";
// "HTTP/1.1 " before the status code.
constexpr qsizetype kStatusCodeOffset = 9;

}  // namespace

const ConditionTexts& TextsOf(EntryCondition condition) {
    return kConditionTexts[static_cast<std::size_t>(condition)];
}

QString RegisteredLine(const QString& address, const QString& when) {
    return Text("%1 を登録しました（%2）。").arg(address, when);
}

QString RegisteredWithoutAddressLine(const QString& when) {
    return Text("アドレスを確認できなかったため、アドレスを指定せずに登録を送りました（%1）。")
        .arg(when);
}

QString RegisteredWithoutAddressAdvice() {
    return Text(
        "プロバイダーは、送信元のアドレスを登録したか、何も登録していません。\n"
        "ネットワークの接続を確かめるか、設定 → 詳細設定で確認サイトを指定して下さい"
        "（詳細設定の「アドレスを確認」で確かめられます）。");
}

QString ReadFailureLine(int error) {
    if (error == EACCES || error == EPERM) {
        return Text("登録の状態を読み込む権限がありません。");
    }
    return Text("登録の状態を読み込めませんでした。(%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString RegisteredIPv6Line(const QString& address, const QString& when) {
    if (address.isEmpty()) {
        return Text("IPv6 アドレスを登録しました（%1）。").arg(when);
    }
    return Text("IPv6 アドレス %1 を登録しました（%2）。").arg(address, when);
}

QString IPv6NotRegisteredLine() {
    return Text("IPv6 アドレスはまだ登録していません。");
}

QString IPv6ReadFailureLine(int error) {
    if (error == EACCES || error == EPERM) {
        return Text("IPv6 アドレスの登録の状態を読み込む権限がありません。");
    }
    return Text("IPv6 アドレスの登録の状態を読み込めませんでした。(%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString DetectedIPv6Line(const QString& address, const QString& when) {
    if (address.isEmpty()) {
        return Text("IPv6 アドレスは見つかりませんでした（%1）。").arg(when);
    }
    return Text("IPv6 アドレスは %1 です（%2 確認）。").arg(address, when);
}

QString DetectedIPv6Tip(bool found) {
    if (found) {
        return Text(
            "IPv6 アドレスは、このコンピューターのネットワークインターフェースにある固定の"
            "アドレスです（一時アドレスは使いません）。");
    }
    return Text(
        "このコンピューターに、インターネットで使える固定の IPv6 アドレスがありませんでした。"
        "IPv6 でインターネットにつながっているか確かめて下さい。");
}

QString ExplainProviderCode(const QByteArray& code) {
    QByteArray key = code;
    if (code.startsWith(kStatusLinePrefix) && code.size() > kStatusCodeOffset) {
        key = code.mid(kStatusCodeOffset).trimmed();
    }
    for (const CodeText& entry : kCodeTexts) {
        if (key == entry.code) {
            return QString::fromLocal8Bit(code) + Text("：") + Text(entry.meaning);
        }
    }
    return QString::fromLocal8Bit(code);
}

QString MarkLegend() {
    QStringList lines = {Text("各登録の印：")};
    for (const ConditionTexts& texts : kConditionTexts) {
        lines.append(Text("%1 … %2").arg(Text(texts.mark), Text(texts.name)));
    }
    lines.append(Text("登録にマウスを置くと、状態とできることを表示します。"));
    return lines.join(QLatin1Char('\n'));
}

QString TooManyEntriesInTable(int limit) {
    return Text(
               "ddns.tbl には %1 件を超える登録があります。\n"
               "Tolva が表示して編集できるのは、初めの %1 件だけです。\n"
               "残りの登録も ddns.tbl に残り、サービスが処理します。保存しても消えません。\n"
               "残りを編集するには、使わない登録を削除してから Tolva を開き直して下さい。")
        .arg(limit);
}

QString NoRoomForNewEntry(int limit) {
    return Text(
               "登録は %1 件までです。\n"
               "新しく登録するには、使わない登録を削除して下さい。")
        .arg(limit);
}

}  // namespace tolva
