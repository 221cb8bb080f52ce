#pragma once

// Fake row sources for the Home tests: each answers, fails or never answers
// as the test says, counts its calls and how many run at once.

#include "catalog/catalog_failure.h"
#include "core/async_state.h"
#include "core/parental_store.h"
#include "screens/home/home_shelves_controller.h"
#include "support/test_env.h"

#include <QtTest>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace kvio::test {

// Sets a PIN and locks one category; the unlock grace is over afterwards.
inline void lockCategory(const QString& scope, const QString& kind, const QString& id) {
    ParentalStore& parental = ParentalStore::instance();
    if (!parental.hasPin()) {
        await(parental.setParentalPin("2468", std::nullopt));
    } else {
        await(parental.verifyParentalPin("2468"));
    }
    QVERIFY(await(parental.setCategoryLock(scope, kind, id, true)));
    parental.forgetUnlock();
}

// One loader: an answer, an error, or a gate the test opens (never, until then).
template <typename T> class FakeSource {
public:
    int calls = 0;
    int running = 0;
    int mostAtOnce = 0;

    void answer(T value) {
        m_mode = Mode::answer;
        m_value = std::move(value);
    }
    void fail(std::exception_ptr error) {
        m_mode = Mode::fail;
        m_error = std::move(error);
    }
    // Calls wait until open() or close(); the test releases every gate before it ends.
    void hold() { m_mode = Mode::hold; }
    void open(T value) {
        m_value = value;
        m_mode = Mode::answer;
        for (auto& gate : std::exchange(m_gates, {})) {
            gate->setValue(value);
        }
    }
    void openAll() { open(m_value); }

    std::function<QCoro::Task<T>()> loader() {
        return [this] { return run(this); };
    }

private:
    enum class Mode { answer, fail, hold };

    static QCoro::Task<T> run(FakeSource* self) {
        ++self->calls;
        ++self->running;
        self->mostAtOnce = std::max(self->mostAtOnce, self->running);
        struct Done {
            FakeSource* s;
            ~Done() { --s->running; }
        } done{self};
        if (self->m_mode == Mode::fail) {
            std::rethrow_exception(self->m_error);
        }
        if (self->m_mode == Mode::hold) {
            auto gate = makeAsyncState<T>();
            self->m_gates.push_back(gate);
            co_return co_await awaitState(gate);
        }
        T copy = self->m_value; // co_return would move the member out
        co_return copy;
    }

    Mode m_mode = Mode::answer;
    T m_value{};
    std::exception_ptr m_error;
    std::vector<AsyncStatePtr<T>> m_gates;
};

// The five sources of a refresh.
struct FakeFeed {
    FakeSource<RowList> movies;
    FakeSource<RowList> series;
    FakeSource<CuratedMatch> curated;
    FakeSource<std::optional<CuratedMatch>> stored;
    FakeSource<HomeItems> history;

    HomeFeedSources sources() {
        return HomeFeedSources{movies.loader(), series.loader(), curated.loader(), stored.loader(), history.loader()};
    }
    void openAll() {
        movies.openAll();
        series.openAll();
        curated.openAll();
        stored.openAll();
        history.openAll();
    }
};

inline std::exception_ptr catalogFailure(const QString& kind) {
    return std::make_exception_ptr(CatalogFailure(kind));
}

} // namespace kvio::test
