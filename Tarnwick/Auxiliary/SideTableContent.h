#pragma once
// What a side window that shows a table (inventory, players) holds of its content: a view with the
// table, over its model, filling it above a footer bar with one line of text.

#include <QItemSelectionModel>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

// Lays out a side window's content in `view`: `table` filling it above `footerBar`, which holds
// one line of text, `footerText`, named `footerName` (for tests and accessibility). Returns that
// line's label; everything is owned by `view`.
QLabel* layOutTableAndFooter(QWidget* view, QWidget* table, QWidget* footerBar, const QString& footerText,
                             const QString& footerName);

// The content of a `Table` over a `Model`. The side window takes the view when it shows it; a
// view never placed in a window is deleted with this content (the widgets may go first, with it).
template <class Table, class Model> class SideTableContent {
public:
    // A new view holding the table `makeTable(view)` makes, named `tableName`, over a new
    // model, above `footerBar` with `footerText` (layOutTableAndFooter). `selectionChanged` runs
    // whenever the table's selection changes.
    template <class MakeTable>
    SideTableContent(MakeTable&& makeTable, const QString& tableName, QWidget* footerBar, const QString& footerText,
                     const QString& footerName, std::function<void()> selectionChanged)
        : view_(new QWidget) {
        Table* table = std::forward<MakeTable>(makeTable)(view_.data());
        table->setObjectName(tableName);
        auto* model = new Model(table);
        table->setModel(model);
        table_ = table;
        model_ = model;
        footer_ = layOutTableAndFooter(view_, table, footerBar, footerText, footerName);
        QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table,
                         [selectionChanged = std::move(selectionChanged)] { selectionChanged(); });
    }
    ~SideTableContent() {
        if (view_ && !view_->parent()) delete view_.data();
    }
    SideTableContent(const SideTableContent&) = delete;
    SideTableContent& operator=(const SideTableContent&) = delete;

    QWidget* view() const { return view_; }
    Table* table() const { return table_; }
    Model* model() const { return model_; }
    QLabel* footer() const { return footer_; }

private:
    QPointer<QWidget> view_;
    QPointer<Table> table_;
    QPointer<Model> model_;
    QPointer<QLabel> footer_;
};
