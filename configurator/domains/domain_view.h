#pragma once
// What the document needs of the view that shows it: the items of the domain tree, and the
// widget its dialogs belong to. The view implements it, so the document never depends on the
// view's class.

class QString;
class QTreeWidgetItem;
class QWidget;

class CDomainView {
  public:
    // The first child of the parent (of the top level when there is none) with the text.
    virtual QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const QString& text) const = 0;
    // Adds an item at the end of the parent's children (of the top level when there is none).
    virtual QTreeWidgetItem* InsertListItem(QTreeWidgetItem* parent, const QString& text) = 0;
    // Removes an item. The selection does not move on to another item, so no dialog opens.
    virtual void RemoveListItem(QTreeWidgetItem* item) = 0;
    // Shows the item: its parent expanded, scrolled to and selected, without opening it.
    virtual void RevealItem(QTreeWidgetItem* item) = 0;
    // The item shown selected, if any.
    virtual QTreeWidgetItem* GetSelectedItem() const = 0;
    // The view as a widget: its lifetime is the view's.
    virtual QWidget* ViewWidget() = 0;

  protected:
    ~CDomainView() = default;
};
