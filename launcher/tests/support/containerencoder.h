#pragma once
// An independent writer of compressed chunk containers, made the way another publisher's tool
// makes them: the real encoders (zlib's raw DEFLATE, lzlib's lzip members, liblzma's raw LZMA1)
// at their strongest settings, wrapped in the container header (padding, marker, codec, unpacked
// length, payload length). It shares nothing with the launcher's decoder or orvane-publish's
// writer. Header-only; a test that uses it links ZLIB::ZLIB, PkgConfig::LZMA and ${LZLIB_LIBRARY}.

#include "leb128.h"

#include <stdint.h> // lzlib.h expects the fixed-width integer types to be declared first

#include <lzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <QByteArray>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

enum EContainerCodec {
    CONTAINER_CODEC_RAW = 0,
    CONTAINER_CODEC_DEFLATE = 3,
    CONTAINER_CODEC_LZIP = 4,
    CONTAINER_CODEC_LZMA20 = 5,
    CONTAINER_CODEC_LZMA25 = 10,
};

// Raw DEFLATE (no zlib or gzip header) at level 9 with zlib's default memory level, which cuts
// incompressible input into stored blocks of about 16 KiB.
inline QByteArray deflateRaw(const QByteArray& content) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(content.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// One lzip member as `lzip -0` writes it (lzlib's fast encoder: a dictionary of 64 KiB, a match
// length limit of 16). Stronger levels make random content no smaller and take four times as long.
inline QByteArray lzipMember(const QByteArray& content) {
    LZ_Encoder* encoder = LZ_compress_open(65535, 16, 0x0008000000000000ULL);
    if (!encoder || LZ_compress_errno(encoder) != LZ_ok) {
        LZ_compress_close(encoder);
        throw std::runtime_error("LZ_compress_open failed");
    }
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    int written = 0;
    bool finished = false;
    for (;;) {
        if (written < content.size()) {
            const int room = LZ_compress_write_size(encoder);
            const int piece = std::min(room, int(content.size()) - written);
            if (piece > 0) {
                const int taken = LZ_compress_write(
                    encoder, reinterpret_cast<const uint8_t*>(content.constData()) + written, piece);
                if (taken < 0)
                    break;
                written += taken;
            }
        }
        if (written == content.size() && !finished) {
            LZ_compress_finish(encoder);
            finished = true;
        }
        const int read = LZ_compress_read(encoder, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
        if (read < 0)
            break;
        out.append(buffer.constData(), read);
        if (LZ_compress_finished(encoder) == 1) {
            LZ_compress_close(encoder);
            return out;
        }
    }
    LZ_compress_close(encoder);
    throw std::runtime_error("lzip encoding failed");
}

// The LZMA payload of codecs 5 and 10: the five property bytes, the length of the stream (64-bit
// little endian) and a raw LZMA1 stream with end marker, at preset 9 with the codec's dictionary.
inline QByteArray lzmaPayload(const QByteArray& content, quint32 dictionary) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 9))
        throw std::runtime_error("lzma preset 9 unavailable");
    options.dict_size = dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw std::runtime_error("lzma_raw_encoder failed");
    QByteArray out(content.size() + content.size() / 2 + 65536, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(content.constData());
    stream.avail_in = static_cast<size_t>(content.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<size_t>(out.size());
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
        result = lzma_code(&stream, LZMA_FINISH);
    const quint64 streamLength = stream.total_out;
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("LZMA encoding failed");
    out.truncate(static_cast<int>(streamLength));
    QByteArray header;
    header.append(static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc));
    for (int shift = 0; shift < 32; shift += 8)
        header.append(static_cast<char>((dictionary >> shift) & 0xff));
    for (int shift = 0; shift < 64; shift += 8)
        header.append(static_cast<char>((streamLength >> shift) & 0xff));
    return header + out;
}

// The container of the content in the codec, behind `padding` zero bytes.
inline QByteArray encodeContainer(EContainerCodec codec, const QByteArray& content, int padding = 0) {
    QByteArray payload;
    switch (codec) {
    case CONTAINER_CODEC_RAW:
        payload = content;
        break;
    case CONTAINER_CODEC_DEFLATE:
        payload = deflateRaw(content);
        break;
    case CONTAINER_CODEC_LZIP:
        payload = lzipMember(content);
        break;
    case CONTAINER_CODEC_LZMA20:
        payload = lzmaPayload(content, 1u << 20);
        break;
    case CONTAINER_CODEC_LZMA25:
        payload = lzmaPayload(content, 1u << 25);
        break;
    }
    return QByteArray(padding, '\0') + char(0x70) + char(codec) + leb128(quint64(content.size())) +
           leb128(quint64(payload.size())) + payload;
}

} // namespace testsupport
