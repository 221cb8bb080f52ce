/*
 * Folds catalog row names into plain search text and answers queries by substring tests over them.
 * Names and queries go through the same foldSearchText, which is what makes them comparable. A
 * position in the folded list stands for the row at that position, so a query needs the very list
 * its index was built from. Small sections run on the calling thread and larger ones use a worker;
 * both routes share the same helpers.
 */
#include "screens/search/search_index.h"

#include "catalog/catalog_items.h"
#include "catalog/diacritic_fold.h"
#include "catalog/worker_task.h"

#include <algorithm>

namespace kvio {

namespace {

bool isCombiningMark(QChar c) {
    const auto category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The list comes by value, so a worker can move its names in and fold them in place. A name that
// folds to nothing stays as an empty entry, since dropping it would shift the positions after it.
QStringList foldNames(QStringList names, bool clean) {
    for (QString& name : names) {
        name = foldSearchText(clean ? cleanTitle(name) : name);
    }
    return names;
}

QStringList displayNames(const RowList& items) {
    QStringList names;
    if (!items) {
        return names;
    }
    names.reserve(items->size());
    for (const RowPtr& item : *items) {
        names.append(itemDisplayName(item.get()));
    }
    return names;
}

} // namespace

QString itemDisplayName(const CatalogRow* item) {
    if (!item) {
        return {};
    }
    static const RowKeyId keys[] = {rowKeyId(u"name"), rowKeyId(u"title"), rowKeyId(u"stream_name")};
    for (RowKeyId key : keys) {
        CatalogField value = item->find(key);
        if (!value) {
            continue;
        }
        const QString text = value->toText();
        if (text == QLatin1String("null")) {
            continue;
        }
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return {};
}

QString foldSearchText(const QString& text) {
    // ASCII text skips the toLower() call; its capitals are lowered one by one in the loop.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    const QString lower = ascii ? text : text.toLower();
    const QHash<char16_t, QString>& table = diacriticFoldTable();
    QString out;
    out.reserve(lower.size());
    // A separator is only remembered here and written before the next kept character, which merges
    // runs and leaves none at the ends: " Spider-Man: 2 " becomes "spider man 2".
    bool pending = false;
    const auto emitUnit = [&](QChar c) {
        if (pending && !out.isEmpty()) {
            out += QLatin1Char(' ');
        }
        pending = false;
        out += c;
    };
    for (QChar c : lower) {
        char16_t u = c.unicode();
        if (ascii && u >= u'A' && u <= u'Z') {
            u = char16_t(u + (u'a' - u'A'));
        }
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z')) {
            emitUnit(QChar(u));
        } else if (u < 128) {
            pending = true;
        } else if (const auto it = table.constFind(u); it != table.constEnd()) {
            for (QChar r : *it) {
                emitUnit(r);
            }
        } else if (isCombiningMark(c)) {
            // Dropped without ending the word: "e" + combining acute is "e".
        } else if (c.isLetterOrNumber()) {
            emitUnit(c);
        } else {
            pending = true;
        }
    }
    return out;
}

SearchIndex buildSearchIndex(const RowList& items, bool clean) {
    return SearchIndex{foldNames(displayNames(items), clean)};
}

QCoro::Task<SearchIndex> prepareSearchIndex(RowList items, bool clean) {
    if (!items || items->size() <= kSearchIndexWorkerThreshold) {
        co_return buildSearchIndex(items, clean);
    }
    // The rows are read on this thread, where they are changed; in pieces, so
    // keys and paints get through (100,000 names take tens of milliseconds).
    QStringList names;
    // The lambda below refers to names and items; both live in the coroutine's frame, so they stay
    // valid while it is suspended between slices.
    names.reserve(items->size());
    co_await forEachInPieces(items->size(), kSearchNameSlice,
                             [&](qsizetype i) { names.append(itemDisplayName(items->at(i).get())); });
    QStringList folded =
        co_await runInWorker([names = std::move(names), clean]() mutable { return foldNames(std::move(names), clean); });
    co_return SearchIndex{std::move(folded)};
}

QList<int> searchIndexQuery(const SearchIndex& index, const QString& query) {
    const QStringList words = foldSearchText(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<int> leading;
    QList<int> others;
    if (words.isEmpty()) {
        return leading;
    }
    const QString& first = words.front();
    const qsizetype count = index.names.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString& name = index.names[i];
        // Words match as substrings in any order, so "man" also finds "woman". For "star wa", both
        // "A Star Wakes" and "Star Wars" match, and the second is listed first because it begins
        // with "star".
        const bool all = std::all_of(words.begin(), words.end(), [&name](const QString& word) {
            return name.contains(word);
        });
        if (all) {
            (name.startsWith(first) ? leading : others).append(int(i));
        }
    }
    leading.append(others);
    return leading;
}

RowVector searchIndexResults(const SearchIndex& index, const RowList& items, const QString& query) {
    const QList<int> positions = searchIndexQuery(index, query);
    RowVector results;
    results.reserve(positions.size());
    for (int position : positions) {
        // There is no range or null check here: a null list gives an empty index, hence no
        // positions, and otherwise the positions hold only for the index's own list.
        results.append(items->at(position));
    }
    return results;
}

QCoro::Task<RowVector> querySearchIndex(SearchIndex index, RowList items, QString query) {
    if (index.names.size() <= kSearchIndexWorkerThreshold) {
        co_return searchIndexResults(index, items, query);
    }
    co_return co_await runInWorker([index = std::move(index), items = std::move(items), query = std::move(query)] {
        return searchIndexResults(index, items, query);
    });
}

} // namespace kvio
