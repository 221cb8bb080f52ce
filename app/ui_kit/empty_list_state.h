#pragma once

#include <QWidget>

namespace kvio {

// The empty state of a channel category and of the favourites category.
class EmptyListState : public QWidget {
    Q_OBJECT

public:
    enum class Kind { category, favorites };
    explicit EmptyListState(Kind kind, QWidget* parent = nullptr);
    QString titleText() const;
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
};

// Shown for an empty channel category.
class EmptyCategoryState : public EmptyListState {
    Q_OBJECT

public:
    explicit EmptyCategoryState(QWidget* parent = nullptr) : EmptyListState(Kind::category, parent) {}
};

// Shown for the favourites category while it is empty.
class NoFavoritesState : public EmptyListState {
    Q_OBJECT

public:
    explicit NoFavoritesState(QWidget* parent = nullptr) : EmptyListState(Kind::favorites, parent) {}
};

} // namespace kvio
