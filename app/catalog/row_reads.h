#pragma once

namespace kvio {

// Workers may read the rows of a shared list while the UI thread holds a
// RowReadsInWorker, taken on the UI thread before the worker starts: while any
// is held, the UI thread adds no memo to a row (a memo may grow its storage
// under the reader). Rows are otherwise not changed once their list is shared.
class RowReadsInWorker {
public:
    RowReadsInWorker();
    ~RowReadsInWorker();
    RowReadsInWorker(const RowReadsInWorker&) = delete;
    RowReadsInWorker& operator=(const RowReadsInWorker&) = delete;
};
// True while no worker reads shared rows: memos may be written (UI thread only).
bool rowMemosAllowed();

} // namespace kvio
