#pragma once

#include <QString>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace tolva {

// Receives the command id of a chosen menu item or pressed accelerator.
using CommandSink = std::function<void(int id)>;

// Fills a menu bar with menu 128. Each command item is a QAction whose data is its command id
// and whose object name is the id's name (e.g. "ID_DDNS_NEW"); choosing it calls the sink.
void BuildMainMenu(QMenuBar& bar, const CommandSink& sink);

// Menu 134, the tree's context menu: its one popup "_ﾎﾟｯﾌﾟｱｯﾌﾟ_" with New, Edit and Delete.
// The menu belongs to the parent widget.
QMenu* LoadPopupMenu(QWidget* parent, const CommandSink& sink);

// Accelerator table 128 as window shortcuts on the owner; each calls the sink with its command.
void AddAccelerators(QWidget& owner, const CommandSink& sink);

// The command id an action carries, or 0.
int CommandIdOf(const QAction* action);

// The first action under the widget (menus included) that carries the command id.
QAction* FindCommandAction(const QWidget& root, int id);

}  // namespace tolva
