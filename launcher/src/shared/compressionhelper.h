#pragma once

#include "shared/decompressionerror.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace shared {

// Decoding of compressed chunk containers.
//
// A container is: any number of 0x00 padding bytes, the marker 0x70 ('p'), a codec number
// below 24, the unpacked length L and the payload length N (both unsigned LEB128), then N
// payload bytes. Data that is not a container passes through unchanged.
//
// Decoded codecs: 0 (stored), 3 (raw DEFLATE), 4 (lzip, member after member), 5 and 10 (raw LZMA1
// behind a 13-byte header of properties and a stream length), 6 (ZPAQ, TZpaqDecoder), 14 (CSC) and
// 21 (CRUSH). Every
// other codec is rejected.
//
// Untrusted input is bounded: L may not exceed the caller's limit (MAX_UNPACKED_LENGTH for a
// chunk of a chunk list, at most MAX_WHOLE_FILE_UNPACKED_LENGTH for a file sent as one unit), N
// may not exceed the bytes that follow the header, no decoder writes beyond L bytes (an LZMA
// stream stops there; the other codecs reject a stream that yields more), a stream that is cut
// short is rejected, and the memory a stream asks for (dictionary, window) is capped, so no
// allocation is sized by an unchecked header.
class TCompressionHelper {
public:
    // Largest unpacked length accepted: far above the largest chunk (16 MiB), far below
    // anything that could exhaust memory when several chunks are decoded at once.
    static constexpr quint64 MAX_UNPACKED_LENGTH = 64ull * 1024 * 1024;
    // Largest unpacked length of a file sent as one unit: the largest byte array the pipeline
    // can hold (Qt 5 sizes are int), less 1 MiB of headroom for the decoders' own bookkeeping.
    static constexpr quint64 MAX_WHOLE_FILE_UNPACKED_LENGTH = 2047ull * 1024 * 1024;
    static constexpr quint8 CONTAINER_MARKER = 0x70;
    static constexpr quint8 CODEC_COUNT = 24;
    static constexpr int LZMA_PAYLOAD_HEADER_SIZE = 13;

    enum ECodec : quint8 {
        CODEC_RAW = 0,
        CODEC_MINIZ = 3,
        CODEC_LZIP = 4,
        CODEC_LZMA20 = 5,
        CODEC_ZPAQ = 6,
        CODEC_LZMA25 = 10,
        CODEC_CSC20 = 14,
        CODEC_CRUSH = 21,
    };

    TCompressionHelper();
    virtual ~TCompressionHelper();
    TCompressionHelper(const TCompressionHelper&) = delete;
    TCompressionHelper& operator=(const TCompressionHelper&) = delete;

    // The input unchanged if it is not a container, else its decoded content.
    // Throws TDecompressionError if it is a container that cannot be decoded.
    static QByteArray DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input);
    // The same with another bound for L (clamped to MAX_WHOLE_FILE_UNPACKED_LENGTH).
    static QByteArray DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input,
                                                                  quint64 maximumUnpackedLength);
    // The same, but a container that cannot be decoded yields the input unchanged.
    static QByteArray DecompressLZMAByteArray(const QByteArray& input);

    // True when the bytes are a container (after padding: the marker and a codec below 24).
    static bool isContainer(const QByteArray& input);

    // Bytes of padding, marker, codec and both lengths that any container may carry without its
    // size being declared: the header takes at most 22, the rest is room for leading zero bytes.
    static constexpr quint64 CONTAINER_OVERHEAD_ALLOWANCE = 64 * 1024;
    // The largest payload a correct encoder of the codec writes for content of the given length
    // (saturating, never less than the length). Incompressible content grows in every codec:
    // - 0: the content itself;
    // - 3 (raw DEFLATE): stored blocks cost 5 bytes per block (zlib makes blocks of 16 KiB and
    //   more), literals in fixed Huffman blocks 9 bits a byte: at most 1/8 more, plus the block
    //   headers;
    // - 4, 5, 10 (LZMA1): random data grows by about 1.4% at the usual levels and by almost 5% in
    //   liblzma's fastest preset; the bound is a third more plus 128 bytes (the output room LZMA
    //   libraries commonly ask for), plus the 13-byte payload header, and for lzip 36 bytes of
    //   header and trailer for every member of at least 4 KiB;
    // - 6 (ZPAQ), 14 (CSC), 21 (CRUSH): at most 9 bits a literal or an arithmetic coder over bits,
    //   held to the same bound as LZMA.
    // Codecs that are not decoded have no bound (0).
    static constexpr quint64 maximumPayloadSize(quint8 codec, quint64 unpackedLength);
    // The largest container a correct encoder writes for content of the given length, whichever
    // decoded codec it chose: the largest payload bound plus CONTAINER_OVERHEAD_ALLOWANCE.
    static constexpr quint64 maximumContainerSize(quint64 unpackedLength);

    // Streaming inflate of zlib data (with header unless raw), kept for callers of the common
    // library that inflate in pieces.
    bool initializeDeflateDecompression(bool rawDeflate);
    bool deflateDecompressionInitialized() const;
    // Inflates the next piece; throws TDecompressionError on corrupt data.
    std::vector<std::uint8_t> decompressDeflatedByteArray(const QByteArray& piece);
    static QByteArray zlibByteVectorToQByteArray(const std::vector<std::uint8_t>& bytes);

private:
    struct TInflateStream;
    std::unique_ptr<TInflateStream> m_inflate;
};

constexpr quint64 TCompressionHelper::maximumPayloadSize(quint8 codec, quint64 unpackedLength) {
    // Lengths come from documents: far beyond anything decodable the bound saturates instead of
    // wrapping around.
    constexpr quint64 SATURATED = std::numeric_limits<quint64>::max();
    if (unpackedLength > SATURATED / 4) {
        return SATURATED;
    }
    const quint64 length = unpackedLength;
    const quint64 lzma = length + length / 3 + 128 + LZMA_PAYLOAD_HEADER_SIZE;
    switch (codec) {
    case CODEC_RAW:
        return length;
    case CODEC_MINIZ:
        return length + length / 8 + 5 * (length / 16384 + 1) + 64;
    case CODEC_LZIP:
        return lzma + 36 * (length / 4096 + 1);
    case CODEC_LZMA20:
    case CODEC_LZMA25:
    case CODEC_ZPAQ:
    case CODEC_CSC20:
    case CODEC_CRUSH:
        return lzma;
    default:
        return 0;
    }
}

constexpr quint64 TCompressionHelper::maximumContainerSize(quint64 unpackedLength) {
    quint64 payload = 0;
    for (quint8 codec = 0; codec < CODEC_COUNT; ++codec) {
        payload = std::max(payload, maximumPayloadSize(codec, unpackedLength));
    }
    const quint64 overhead = CONTAINER_OVERHEAD_ALLOWANCE;
    return payload > std::numeric_limits<quint64>::max() - overhead ? std::numeric_limits<quint64>::max()
                                                                    : payload + overhead;
}

} // namespace shared
