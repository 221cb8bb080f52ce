/*
 * Keeps the opened and played items as one JSON array text in the key-value store. Apart from a
 * clear without a scope, a change is a job on the shared chain that reads the whole list, alters
 * it in memory and writes it back cut to the limit. Both recording calls build a fresh entry, take
 * the earlier entry of the same identity out, merge the two and put the result in front, which
 * keeps the list newest first. Loading does not go through the chain, so it returns what was last
 * written without waiting for queued changes.
 */
#include "library/watch_history_service.h"

#include "catalog/catalog_scope.h"
#include "core/clock.h"
#include "core/debug_log.h"
#include "core/json_members.h"
#include "core/key_value_store.h"
#include "core/serial_queue.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kvio {

namespace {

// Shared by all service objects, which hold no state of their own. Without one chain, two
// recordings started together would both read the old list and the later write would drop the
// other's entry.
SerialQueue& historyChain() {
    static SerialQueue chain;
    return chain;
}

// Missing or null counts as absent; anything else in its ordinary text form.
std::optional<std::string> textOf(const OrderedJson& item, const char* key) {
    if (!item.is_object()) {
        return std::nullopt;
    }
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) {
        return std::nullopt;
    }
    // A string is taken as it is because dump() would add quotes; the number 42 becomes the text
    // 42.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Compares JSON values, so the number 7 and the text "7" differ; entries must be built with their
// ids as text. A movie and a series with the same id stay two entries, as does one title recorded
// in two scopes.
bool sameIdentity(const OrderedJson& a, const OrderedJson& b) {
    return json_members::member(a, "stream_id") == json_members::member(b, "stream_id") &&
           json_members::member(a, "type") == json_members::member(b, "type") &&
           json_members::member(a, "scope") == json_members::member(b, "scope");
}

// Takes the first entry of the same identity out of the list.
std::optional<OrderedJson> takeSameIdentity(HistoryEntries& list, const OrderedJson& entry) {
    // Stops at the first match, which in a newest-first list is the latest one.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (sameIdentity(list[i], entry)) {
            OrderedJson found = list.takeAt(i);
            return found;
        }
    }
    return std::nullopt;
}

// Keys of the fresh entry win and keys found only in the base survive. A base with title A and
// position 90 under a fresh title B gives title B and position 90.
OrderedJson overlay(OrderedJson base, const OrderedJson& fresh) {
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        base[it.key()] = it.value();
    }
    return base;
}

bool notBlank(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

qint64 nowMs() {
    return appClock().now().toMSecsSinceEpoch();
}

// Missing, empty, broken or non-array text and a failed read all give an empty list, so a change
// that starts from here replaces such a text. changeStoredWatchHistory reads for itself because it
// must tell these cases apart.
QCoro::Task<HistoryEntries> readList() {
    HistoryEntries list;
    try {
        const auto stored = co_await KeyValueStore().readStoredString(WatchHistoryService::storageKey());
        if (!stored || stored->isEmpty()) {
            co_return list;
        }
        // With exceptions turned off, broken text parses to a discarded value, which is not an
        // array and ends at the next check.
        const OrderedJson parsed = OrderedJson::parse(stored->toStdString(), nullptr, false);
        if (!parsed.is_array()) {
            co_return list;
        }
        for (const auto& element : parsed) {
            // Later code looks up keys in every entry, so elements that are not objects are
            // dropped here, and for good at the next write.
            if (element.is_object()) {
                list.push_back(element);
            }
        }
    } catch (...) {
        // A failure halfway through must not pass on a partly filled list.
        list.clear();
    }
    co_return list;
}

// Cuts from the end, so callers must hand the list over newest first: with 60 stored and one
// prepended, the oldest goes.
QCoro::Task<> writeList(HistoryEntries list) {
    while (list.size() > WatchHistoryService::kLimit) {
        list.removeLast();
    }
    OrderedJson array = OrderedJson::array();
    for (const auto& entry : list) {
        array.push_back(entry);
    }
    co_await KeyValueStore().writeStoredString(WatchHistoryService::storageKey(),
                                               QString::fromStdString(array.dump()));
}

// A blank value leaves the key out rather than storing an empty text, so that overlay keeps what
// the earlier entry had.
void putText(OrderedJson& entry, const char* key, const std::optional<QString>& value) {
    if (notBlank(value)) {
        entry[key] = value->toStdString();
    }
}

} // namespace

// Rethrowing is the way to reach the object behind the pointer, which must not be null.
// std::runtime_error comes out as runtime_error; something not derived from std::exception gives
// "unknown".
QString errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc, hence std::free. If demangling fails, the
        // raw type name is used.
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                    std::free);
        QString text = QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
        const qsizetype colon = text.lastIndexOf(QLatin1String("::"));
        return colon < 0 ? text : text.mid(colon + 2);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString WatchHistoryService::storageKey() {
    return QStringLiteral("watch_history_v1");
}

QCoro::Task<HistoryEntries> WatchHistoryService::loadWatchHistory() const {
    co_return co_await readList();
}

QCoro::Task<> WatchHistoryService::record(OrderedJson item) const {
    try {
        co_await historyChain().enqueue<void>([item]() -> QCoro::Task<> {
            HistoryEntries list = co_await readList();
            OrderedJson entry = OrderedJson::object();
            // Items come with differing key names, so each field tries its alternatives in order.
            // A key that is present but empty ends the search. Everything is stored as text, which
            // lets an id given as a number match the same id given as text.
            entry["type"] = textOf(item, "type").value_or("movie");
            entry["title"] = textOf(item, "title").value_or(textOf(item, "name").value_or(""));
            entry["image"] = textOf(item, "image").value_or(
                textOf(item, "stream_icon").value_or(textOf(item, "cover").value_or("")));
            entry["stream_id"] = textOf(item, "stream_id").value_or(textOf(item, "id").value_or(""));
            entry["serie_id"] = textOf(item, "serie_id").value_or("0");
            entry["container"] = textOf(item, "container").value_or("mp4");
            entry["watchedAt"] = nowMs();
            if (const auto category = textOf(item, "category_id")) {
                entry["category_id"] = *category;
            }
            const QString scope = catalogScope();
            if (!scope.isEmpty()) {
                entry["scope"] = scope.toStdString();
            }
            // Overlay alone would let an empty title or image, or the default serie_id "0", wipe
            // out better values stored earlier, so these three are put back. Fields this call
            // never writes, such as position, survive through overlay itself.
            if (auto earlier = takeSameIdentity(list, entry)) {
                OrderedJson merged = overlay(*earlier, entry);
                if (entry["title"].get<std::string>().empty()) {
                    merged["title"] = textOf(*earlier, "title").value_or("");
                }
                if (entry["image"].get<std::string>().empty()) {
                    merged["image"] = textOf(*earlier, "image").value_or("");
                }
                if (earlier->contains("serie_id") && entry["serie_id"] == "0") {
                    merged["serie_id"] = (*earlier)["serie_id"];
                }
                entry = std::move(merged);
            }
            list.prepend(entry);
            co_await writeList(std::move(list));
        });
    } catch (...) {
        debugLog(QStringLiteral("WatchHistoryService.record error: ") + errorTypeName(std::current_exception()));
    }
}

QCoro::Task<> WatchHistoryService::recordPlayback(PlaybackRecord p) const {
    if (p.streamId.isEmpty() || p.type == QLatin1String("live")) {
        co_return;
    }
    try {
        co_await historyChain().enqueue<void>([p]() -> QCoro::Task<> {
            HistoryEntries list = co_await readList();
            const QString scope = catalogScope();
            const qint64 now = nowMs();
            // An episode is stored as a series, with the stream id as both stream_id and serie_id.
            // Episodes handed over with the same stream id therefore share one entry, and the last
            // one played shows in episode_id, season and episode.
            const QString type = p.type == QLatin1String("episode") ? QStringLiteral("series") : p.type;
            OrderedJson entry = OrderedJson::object();
            entry["type"] = type.toStdString();
            entry["stream_id"] = p.streamId.toStdString();
            entry["serie_id"] = type == QLatin1String("series") ? p.streamId.toStdString() : std::string("0");
            putText(entry, "title", p.title);
            putText(entry, "image", p.image);
            putText(entry, "backdrop", p.backdrop);
            putText(entry, "year", p.year);
            putText(entry, "episode_title", p.episodeTitle);
            putText(entry, "episode_id", p.episodeId);
            putText(entry, "category_id", p.categoryId);
            putText(entry, "container", p.container);
            if (p.season) {
                entry["season"] = *p.season;
            }
            if (p.episode) {
                entry["episode"] = *p.episode;
            }
            entry["position"] = std::max<qint64>(p.position, 0);
            entry["duration"] = std::max<qint64>(p.duration, 0);
            // record() moves only watchedAt, so played_at still tells the last playback after the
            // item is merely opened again.
            entry["played_at"] = now;
            entry["watchedAt"] = now;
            if (!scope.isEmpty()) {
                entry["scope"] = scope.toStdString();
            }
            // Has to come after type, stream_id and scope are set, as these are compared.
            std::optional<OrderedJson> earlier = takeSameIdentity(list, entry);
            if (earlier && type == QLatin1String("series") &&
                (json_members::member(*earlier, "episode_id") != json_members::member(entry, "episode_id") ||
                 json_members::member(*earlier, "season") != json_members::member(entry, "season"))) {
                // Fields of another episode do not carry over.
                for (const char* key : {"episode_title", "episode_id", "season", "episode"}) {
                    // Only keys the new entry lacks need erasing, since overlay replaces the
                    // others. Without this, episode 12 arriving without a title would show the
                    // title of episode 11.
                    if (!entry.contains(key)) {
                        earlier->erase(key);
                    }
                }
            }
            OrderedJson merged = earlier ? overlay(*earlier, entry) : entry;
            // putText may have left these two out; they are stored in any case, at worst as empty
            // texts.
            merged["title"] = textOf(entry, "title").value_or(earlier ? textOf(*earlier, "title").value_or("") : "");
            merged["image"] = textOf(entry, "image").value_or(earlier ? textOf(*earlier, "image").value_or("") : "");
            list.prepend(merged);
            co_await writeList(std::move(list));
        });
    } catch (...) {
        debugLog(QStringLiteral("WatchHistoryService.recordPlayback error: ") +
                 errorTypeName(std::current_exception()));
    }
}

QCoro::Task<> WatchHistoryService::clearWatchHistory(bool includeUnscoped, std::optional<QString> scope) const {
    // Clearing waits its turn in the chain, so a recording queued before it cannot write the old
    // list back afterwards.
    co_await historyChain().enqueue<void>([includeUnscoped, scope]() -> QCoro::Task<> {
        if (!scope) {
            co_await KeyValueStore().removeStoredValue(storageKey());
            co_return;
        }
        const OrderedJson wanted(scope->toStdString());
        HistoryEntries list = co_await readList();
        list.removeIf([&](const OrderedJson& entry) {
            const bool scoped = entry.contains("scope");
            // An entry without a scope never matches the wanted one and goes only when the caller
            // includes unscoped entries.
            return (scoped && entry["scope"] == wanted) || (!scoped && includeUnscoped);
        });
        co_await writeList(std::move(list));
    });
}

// The returned list replaces the stored one and is then cut at the end, so the change must keep
// the newest entries first.
QCoro::Task<> WatchHistoryService::changeWatchHistory(std::function<HistoryEntries(HistoryEntries)> change) const {
    co_await historyChain().enqueue<void>([change]() -> QCoro::Task<> {
        HistoryEntries list = co_await readList();
        co_await writeList(change(std::move(list)));
    });
}

QCoro::Task<bool> WatchHistoryService::changeStoredWatchHistory(
    std::function<HistoryEntries(HistoryEntries)> change) const {
    co_return co_await historyChain().enqueue<bool>([change]() -> QCoro::Task<bool> {
        const auto stored = co_await KeyValueStore().readStoredString(WatchHistoryService::storageKey());
        HistoryEntries list;
        // Missing or empty text counts as an empty list, and the change still runs on it.
        if (stored && !stored->isEmpty()) {
            const OrderedJson parsed = OrderedJson::parse(stored->toStdString(), nullptr, false);
            if (!parsed.is_array()) {
                // Leaving before the write is what preserves a text that could not be read as a
                // list.
                co_return false;
            }
            for (const auto& element : parsed) {
                if (element.is_object()) {
                    list.push_back(element);
                }
            }
        }
        co_await writeList(change(std::move(list)));
        co_return true;
    });
}

} // namespace kvio
