#pragma once

#include <QCoro/QCoroTask>
#include <QTest>

namespace kvio::test {

// Points KESTRIVIO_HOME at a fresh folder for this test run, and keeps the
// real keyring out of tests that do not ask for it.
void prepareTestEnvironment();
// A fresh, empty folder under the test run's home.
QString freshFolder(const QString& name);

// Runs a task to its end on a local event loop and gives its result.
template<typename T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

// The error text a task fails with, or an empty text when it succeeds.
template<typename T>
QString failureOf(QCoro::Task<T>&& task) {
    try {
        QCoro::waitFor(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace kvio::test

#define KVIO_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char** argv) {                                                                                  \
        kvio::test::prepareTestEnvironment();                                                                          \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
