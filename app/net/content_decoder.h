#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

// Streams a gzip or deflate body into its decoded bytes, chunk by chunk, so
// the whole encoded body is never held.
class ContentDecoder {
public:
    enum class Coding { identity, gzip, deflate };
    using Sink = std::function<void(QByteArrayView)>;

    // The coding of a Content-Encoding value; none when it is one we do not decode.
    static std::optional<Coding> codingOf(QByteArrayView contentEncoding);

    ContentDecoder(Coding coding, Sink sink);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Throws HttpProtocolError on corrupt data; the sink's own errors pass through.
    void feed(QByteArrayView data);
    // The body has ended: fails when the compressed stream was cut short.
    void finish();

private:
    struct Stream;
    void inflateSome(QByteArrayView data);

    Coding m_coding;
    Sink m_sink;
    std::unique_ptr<Stream> m_stream;
    bool m_started = false;
    bool m_ended = false;
    bool m_sawInput = false;
};

} // namespace kvio
