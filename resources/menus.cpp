#include "resources/menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "resources/resource_ids.h"

namespace tolva {

namespace {

QAction* AddCommand(QMenu& menu, const char* text, int id, const char* name,
                    const CommandSink& sink) {
    QAction* action = menu.addAction(QString::fromUtf8(text));
    action->setData(id);
    action->setObjectName(QString::fromLatin1(name));
    QObject::connect(action, &QAction::triggered, action, [sink, id] { sink(id); });
    return action;
}

void AddDdnsCommands(QMenu& menu, const CommandSink& sink) {
    AddCommand(menu, "新規(&N)", ID_DDNS_NEW, "ID_DDNS_NEW", sink);
    AddCommand(menu, "編集(&U)", ID_DDNS_EDIT, "ID_DDNS_EDIT", sink);
    AddCommand(menu, "削除(&D)", ID_DDNS_DELETE, "ID_DDNS_DELETE", sink);
    menu.addSeparator();
    AddCommand(menu, "履歴(&H)...", ID_DDNS_HISTORY, "ID_DDNS_HISTORY", sink);
}

void BuildServiceMenu(QMenu& menu, const CommandSink& sink) {
    AddCommand(menu, "開始(&G)", ID_SERVICE_START, "ID_SERVICE_START", sink);
    AddCommand(menu, "停止(&P)", ID_SERVICE_STOP, "ID_SERVICE_STOP", sink);
    menu.addSeparator();
    AddCommand(menu, "登録(&I)", ID_SERVICE_INSTALL, "ID_SERVICE_INSTALL", sink);
    AddCommand(menu, "削除(&R)", ID_SERVICE_REMOVE, "ID_SERVICE_REMOVE", sink);
    menu.addSeparator();
    AddCommand(menu, "ﾃｽﾄ(&T)", ID_SERVICE_TEST, "ID_SERVICE_TEST", sink);
}

struct Accelerator {
    QKeyCombination keys;
    int id;
};

const Accelerator kAccelerators[] = {
    {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},         {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},        {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},
    {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO}, {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
    {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},   {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},   {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE}, {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE},
    {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
};

}  // namespace

void BuildMainMenu(QMenuBar& bar, const CommandSink& sink) {
    QMenu* ddns = bar.addMenu(QString::fromUtf8("DDNS(&D)"));
    ddns->setObjectName(QStringLiteral("menuDdns"));
    AddDdnsCommands(*ddns, sink);
    ddns->addSeparator();
    AddCommand(*ddns, "終了(&X)", ID_APP_EXIT, "ID_APP_EXIT", sink);

    QMenu* settings = bar.addMenu(QString::fromUtf8("設定(&S)"));
    settings->setObjectName(QStringLiteral("menuSettings"));
    QMenu* service = settings->addMenu(QString::fromUtf8("ｻｰﾋﾞｽ(&S)"));
    service->setObjectName(QStringLiteral("menuService"));
    BuildServiceMenu(*service, sink);
    settings->addSeparator();
    AddCommand(*settings, "詳細設定(&D)", ID_SETTINGS, "ID_SETTINGS", sink);

    QMenu* help = bar.addMenu(QString::fromUtf8("ﾍﾙﾌﾟ(&H)"));
    help->setObjectName(QStringLiteral("menuHelp"));
    AddCommand(*help, "tolva のﾊﾞｰｼﾞｮﾝ情報(&A)...", ID_APP_ABOUT, "ID_APP_ABOUT", sink);
    AddCommand(*help, "ヘルプ(&H)", ID_HELP_PAGE, "ID_HELP_PAGE", sink);
}

QMenu* LoadPopupMenu(QWidget* parent, const CommandSink& sink) {
    auto* popup = new QMenu(QString::fromUtf8("_ﾎﾟｯﾌﾟｱｯﾌﾟ_"), parent);
    popup->setObjectName(QStringLiteral("menuPopup"));
    AddDdnsCommands(*popup, sink);
    return popup;
}

void AddAccelerators(QWidget& owner, const CommandSink& sink) {
    for (const Accelerator& accelerator : kAccelerators) {
        auto* action = new QAction(&owner);
        action->setShortcut(QKeySequence(accelerator.keys));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(accelerator.id);
        action->setObjectName(QStringLiteral("accel_%1").arg(accelerator.id));
        const int id = accelerator.id;
        QObject::connect(action, &QAction::triggered, action, [sink, id] { sink(id); });
        owner.addAction(action);
    }
}

int CommandIdOf(const QAction* action) {
    return action == nullptr ? 0 : action->data().toInt();
}

QAction* FindCommandAction(const QWidget& root, int id) {
    const auto actions = root.findChildren<QAction*>();
    for (QAction* action : actions) {
        if (!action->isSeparator() && !action->menu() && CommandIdOf(action) == id &&
            !action->objectName().startsWith(QStringLiteral("accel_"))) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace tolva
