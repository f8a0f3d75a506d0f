/*
 * Decodes a CSC payload into a caller's buffer of exactly outputLength bytes, throwing
 * TDecompressionError on any inconsistency. The payload opens with a 10-byte property header,
 * followed by chunks. A flag bit in each chunk's header assigns it to one of two byte streams: one
 * feeds an adaptive binary range coder, the other feeds raw direct bits. TCscDecoder::run reads a
 * sequence of typed blocks: LZ sections, entropy-coded literals, stored bytes, or delta-coded
 * runs. Executable and text filters are inverted on the output afterwards. Both streams and every
 * model live in the one decoder object, and run must finish with nothing left in either stream and
 * the output exactly full.
 */
#include "shared/cscdecoder.h"

#include "shared/decompressionerror.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace shared {

namespace {

// Header layout as read by run: window size (4 bytes), chunk size (3 bytes), largest raw block
// size (3 bytes), all big endian; chunks start right after it.
constexpr std::size_t PROPERTY_SIZE = 10;
constexpr std::uint64_t MIN_WINDOW = 32768;
// run rejects a window outside [32 KiB, 1 GiB]; the buffer actually allocated is at most the
// output length.
constexpr std::uint64_t MAX_WINDOW = std::uint64_t(1) << 30;
// Chunk flag bits: 0x80 puts the chunk in the range-coder stream, otherwise the direct stream;
// 0x40 marks a chunk of exactly the chunk size with no length field.
constexpr std::uint8_t CHUNK_RANGE_CODER = 0x80;
constexpr std::uint8_t CHUNK_FULL = 0x40;
// Probabilities are 12-bit estimates that the next bit is 1 (0 to 4095), starting at one half;
// each update moves them 1/32 of the way toward the decoded bit.
constexpr std::uint16_t PROBABILITY_START = 2048;
constexpr int PROBABILITY_SHIFT = 5;
// The range coder renormalises by one byte whenever the range falls below 2^24.
constexpr std::uint32_t RANGE_TOP = std::uint32_t(1) << 24;

// Block types are read with readInteger; types 16 to 20 pick the channel count of a delta block
// from DELTA_CHANNELS.
enum EBlockType : std::uint64_t {
    BLOCK_NORMAL = 1,
    BLOCK_TEXT = 2,
    BLOCK_EXE = 3,
    BLOCK_ENTROPY = 7,
    BLOCK_STORED = 8,
    BLOCK_END = 9,
    BLOCK_DELTA_FIRST = 16,
    BLOCK_DELTA_LAST = 20,
};
// Indexed by type minus 16: type 16 means 1 channel, type 20 means 8 channels.
constexpr int DELTA_CHANNELS[] = {1, 2, 3, 4, 8};
// Inverse delta is applied only to blocks of at least this size.
constexpr std::size_t DELTA_MIN_BLOCK = 512;
// After each non-empty block an integer follows; the value 1 restarts both streams and the range
// coder.
constexpr std::uint64_t FLAG_CODER_RESET = 1;

// Match lengths: a value of LONG_LENGTH is followed by further multiples of it.
constexpr std::size_t LONG_LENGTH = 143;
// Added to every decoded match length: length value 0 copies 2 bytes.
constexpr std::size_t MIN_MATCH = 2;
// Added to every run length in a delta block: a run is at least 11 bytes.
constexpr std::size_t MIN_RUN = 11;
// The pair (length value 0, distance value 64) ends an LZ section.
constexpr std::uint64_t END_MARKER_DISTANCE = 64;

// Distance slot tree per length value (0 to 5, then 6 and above): offset and depth.
constexpr int DISTANCE_TREE_OFFSET[7] = {0, 8, 24, 40, 72, 104, 136};
// A tree of depth d needs 2^d entries (node 0 is unused), so the offsets grow by 8, 16, 16, 32,
// 32, 32 and the total is 136 + 32 = 168.
constexpr int DISTANCE_TREE_BITS[7] = {3, 4, 4, 5, 5, 5, 5};
constexpr int DISTANCE_TREE_SIZE = 168;
// Slots 3 to 31 carry a 4-bit low part: extra = slot - 2 runs from 1 to 29, selecting one of 29
// trees of 16 entries.
constexpr int DISTANCE_SLOTS_WITH_LOW_BITS = 29;

// Words of the text filter, for the symbols 0x82 to 0xFB.
constexpr std::uint8_t WORD_FIRST = 0x82;
constexpr std::uint8_t WORD_LAST = 0xFB;
// 0xFE followed by a byte of 0x82 or above yields that byte literally instead of a word.
constexpr std::uint8_t WORD_ESCAPE = 0xFE;
// 122 entries, one for each symbol from 0x82 to 0xFB.
const char* const WORDS[WORD_LAST - WORD_FIRST + 1] = {
    "ac",  "ad",  "ai",   "al",   "am",   "an",   "ar",   "as",   "at",   "ea",  "ec",  "ed",  "ee",  "el",
    "en",  "er",  "es",   "et",   "id",   "ie",   "ig",   "il",   "in",   "io",  "is",  "it",  "of",  "ol",
    "on",  "oo",  "or",   "os",   "ou",   "ow",   "ul",   "un",   "ur",   "us",  "ba",  "be",  "ca",  "ce",
    "co",  "ch",  "de",   "di",   "ge",   "gh",   "ha",   "he",   "hi",   "ho",  "ra",  "re",  "ri",  "ro",
    "rs",  "la",  "le",   "li",   "lo",   "ld",   "ll",   "ly",   "se",   "si",  "so",  "sh",  "ss",  "st",
    "ma",  "me",  "mi",   "ne",   "nc",   "nd",   "ng",   "nt",   "pa",   "pe",  "ta",  "te",  "ti",  "to",
    "th",  "tr",  "wa",   "ve",   "all",  "and",  "but",  "dow",  "for",  "had", "hav", "her", "him", "his",
    "man", "mor", "not",  "now",  "one",  "out",  "she",  "the",  "was",  "wer", "whi", "whe", "wit", "you",
    "any", "are", "that", "said", "with", "have", "this", "from", "were", "tion"};

// Callers use at most 4 bytes, so nothing is lost to the shift; for example the bytes 00 80 00
// read as 3 bytes give 32768.
std::uint32_t readBigEndian(const std::uint8_t* data, int bytes) {
    std::uint32_t value = 0;
    for (int index = 0; index < bytes; ++index) {
        value = (value << 8) | data[index];
    }
    return value;
}

// The chunks of one of the two byte streams, taken in payload order.
struct TChunkStream {
    // Each stream walks the whole chunk list on its own, so both streams begin at the first chunk
    // after the header and skip each other's chunks.
    std::size_t scan = PROPERTY_SIZE; // where the search for this stream's next chunk goes on
    // Bounds of the stream's current chunk; position equal to end means the chunk is used up.
    const std::uint8_t* position = nullptr;
    const std::uint8_t* end = nullptr;
};

// State of one decode. The probability models and the rep distances survive coder resets; only the
// streams and the bit buffers restart.
class TCscDecoder {
public:
    // output must have room for outputLength bytes; nothing is written beyond it.
    TCscDecoder(const std::uint8_t* payload, std::size_t payloadLength, std::uint8_t* output,
                std::size_t outputLength)
        : m_payload(payload), m_payloadLength(payloadLength), m_output(output), m_outputLength(outputLength) {
    }

    void run();

private:
    bool takeChunk(TChunkStream& stream, bool rangeCoder);
    // Moves on to the stream's next non-empty chunk when the current one is used up; refill throws
    // when the stream has no chunk left.
    std::uint8_t nextByte(TChunkStream& stream, bool rangeCoder) {
        if (stream.position == stream.end) {
            refill(stream, rangeCoder);
        }
        return *stream.position++;
    }
    void refill(TChunkStream& stream, bool rangeCoder);
    void restartStream(TChunkStream& stream, bool rangeCoder);
    void startRangeCoder();
    void resetCoders();

    // Decodes one bit. bound = (range >> 12) * p is the share of the range for a 1. For example, p
    // = 2048 becomes 2048 + (2047 >> 5) = 2111 after a 1, or 2048 - 64 = 1984 after a 0.
    int bit(std::uint16_t& probability) {
        if (m_range < RANGE_TOP) {
            m_range <<= 8;
            m_code = (m_code << 8) | nextByte(m_rangeStream, true);
        }
        const std::uint32_t bound = (m_range >> 12) * probability;
        if (m_code < bound) {
            m_range = bound;
            probability =
                static_cast<std::uint16_t>(probability + ((4095 - probability) >> PROBABILITY_SHIFT));
            return 1;
        }
        m_range -= bound;
        m_code -= bound;
        probability = static_cast<std::uint16_t>(probability - (probability >> PROBABILITY_SHIFT));
        return 0;
    }
    // Reads bits most significant first along a binary tree whose node index starts at 1. For 3
    // bits decoded as 1, 0, 1 the node goes 1, 3, 6, 13, and the result is 13 - 8 = 5.
    std::uint32_t tree(std::uint16_t* probabilities, int bits) {
        std::uint32_t node = 1;
        for (int index = 0; index < bits; ++index) {
            node = 2 * node + static_cast<std::uint32_t>(bit(probabilities[node]));
        }
        return node - (std::uint32_t(1) << bits);
    }
    // Bits come most significant first from the direct stream; the low m_directCount bits of
    // m_directBits are still unread. Older bits shifted out of the 64-bit buffer are already
    // consumed.
    std::uint32_t directBits(int count) {
        while (m_directCount < count) {
            m_directBits = (m_directBits << 8) | nextByte(m_directStream, false);
            m_directCount += 8;
        }
        m_directCount -= count;
        return static_cast<std::uint32_t>((m_directBits >> m_directCount) &
                                          ((std::uint64_t(1) << count) - 1));
    }
    // A 5-bit width n comes first. For n = 0 the value is one further bit (0 or 1); otherwise it
    // is 2^n plus n further bits. For example, n = 3 followed by 001 gives 9, the end block type.
    std::uint64_t readInteger() {
        const int bits = static_cast<int>(directBits(5));
        if (bits == 0) {
            return directBits(1);
        }
        return (std::uint64_t(1) << bits) + directBits(bits);
    }

    std::size_t lengthValue();
    std::size_t length();
    std::uint64_t distanceValue(std::size_t lengthValue);

    // The caller must already have checked that the output has room; the window position wraps at
    // W.
    void append(std::uint8_t byte) {
        m_window[m_windowPosition] = byte;
        if (++m_windowPosition == m_windowSize) {
            m_windowPosition = 0;
        }
        m_output[m_produced++] = byte;
    }
    // Copies count bytes from distance bytes back, through the window, into the output, and adds
    // count to the caller's block tally.
    void copy(std::uint64_t distance, std::size_t count, std::size_t& blockProduced);
    // Rejects a declared block size larger than the raw block limit or the output room left.
    std::size_t checkedBlockSize(std::uint64_t size) const;

    std::size_t decodeLzSection();
    std::size_t decodeEntropyBlock();
    std::size_t decodeStoredBlock();
    std::size_t decodeDeltaBlock(int channels);
    void invertExeFilter(std::uint8_t* block, std::size_t size) const;
    void invertTextFilter(std::uint8_t* block, std::size_t size);
    void checkNothingLeft();

    const std::uint8_t* m_payload;
    std::size_t m_payloadLength;
    std::uint8_t* m_output;
    std::size_t m_outputLength;
    std::size_t m_produced = 0;

    // Length of a full chunk, and the upper bound for an explicit chunk length.
    std::uint32_t m_chunkSize = 0;
    // Upper bound on a block's size, on any single copy within it, and on the length-continuation
    // loop.
    std::size_t m_rawBlockSize = 0;
    TChunkStream m_rangeStream;
    TChunkStream m_directStream;
    // Range coder state; m_code holds the 32 bits last read from the range stream.
    std::uint32_t m_range = 0;
    std::uint32_t m_code = 0;
    std::uint64_t m_directBits = 0;
    int m_directCount = 0;

    std::uint64_t m_windowSize = 0; // the stream's window size W: positions wrap at it
    // min(W, output length) bytes: a shorter output never wraps. Left uninitialised, so that
    // pages a stream never reaches cost nothing; no byte is read before it was written.
    std::unique_ptr<std::uint8_t[]> m_window;
    // Next write position in the window, always below the window size.
    std::uint64_t m_windowPosition = 0;
    // Reused as the coded copy of a delta block or a text block before its filter is undone.
    std::vector<std::uint8_t> m_scratch;

    // One allocation; the pointers below are consecutive slices of it, handed out in run.
    std::vector<std::uint16_t> m_probabilities;
    std::uint16_t* m_packetKind = nullptr;
    std::uint16_t* m_literal = nullptr;
    std::uint16_t* m_repIndex = nullptr;
    std::uint16_t* m_distanceSlot = nullptr;
    std::uint16_t* m_lengthClass = nullptr;
    std::uint16_t* m_shortLength = nullptr;
    std::uint16_t* m_middleLength = nullptr;
    std::uint16_t* m_longLength = nullptr;
    std::uint16_t* m_distanceLow = nullptr;
    std::uint16_t* m_lengthContinues = nullptr;
    std::uint16_t* m_runFlag = nullptr;
    std::uint16_t* m_deltaLiteral = nullptr;

    // The last three packet kinds, two bits each (0 literal, 1 match, 2 one-byte rep, 3 rep
    // match), giving 64 states of 3 kind probabilities each.
    unsigned m_state = 0;
    // Previous output byte; it selects one of 256 literal trees of 256 entries each.
    std::uint8_t m_context = 0;
    // The last four match distances, most recent first; a rep match moves the one it used to the
    // front.
    std::uint64_t m_rep[4] = {0, 0, 0, 0};
};

// Finds the next chunk of the wanted stream after the last one taken and makes it current;
// false when there is none. Chunks of the other stream are skipped, headers are checked.
bool TCscDecoder::takeChunk(TChunkStream& stream, bool rangeCoder) {
    // scan advances past every chunk it inspects, including chunks of the other stream, so no
    // chunk is read twice.
    while (stream.scan < m_payloadLength) {
        const std::uint8_t flags = m_payload[stream.scan];
        std::size_t header = 1;
        std::size_t length = m_chunkSize;
        // A partial chunk has a 3-byte length after the flag byte (4 header bytes in all), and
        // that length may not exceed the full chunk size.
        if ((flags & CHUNK_FULL) == 0) {
            header = 4;
            if (m_payloadLength - stream.scan < header) {
                throw TDecompressionError();
            }
            length = readBigEndian(m_payload + stream.scan + 1, 3);
            if (length > m_chunkSize) {
                throw TDecompressionError();
            }
        }
        // A chunk reaching past the payload's end is rejected rather than truncated.
        if (length > m_payloadLength - stream.scan - header) {
            throw TDecompressionError();
        }
        const std::uint8_t* data = m_payload + stream.scan + header;
        stream.scan += header + length;
        if (((flags & CHUNK_RANGE_CODER) != 0) == rangeCoder) {
            stream.position = data;
            stream.end = data + length;
            return true;
        }
    }
    return false;
}

// Inside a segment, a stream simply goes on in its next chunk (empty chunks are passed over).
void TCscDecoder::refill(TChunkStream& stream, bool rangeCoder) {
    // Loops because a chunk may be empty.
    do {
        if (!takeChunk(stream, rangeCoder)) {
            throw TDecompressionError();
        }
    } while (stream.position == stream.end);
}

// A coder reset drops the rest of the current chunk and goes on with the next one. A chunk that
// was read to its very end counts as already left behind (the writer fetches ahead), so the
// chunk after it, possibly an empty one closing the segment, is dropped as well.
void TCscDecoder::restartStream(TChunkStream& stream, bool rangeCoder) {
    // The result is ignored: if no chunk follows, the next takeChunk fails as well and throws.
    if (stream.position == stream.end) {
        takeChunk(stream, rangeCoder);
    }
    if (!takeChunk(stream, rangeCoder)) {
        throw TDecompressionError();
    }
}

void TCscDecoder::startRangeCoder() {
    // The first byte of the range stream is skipped; the next four fill m_code.
    m_range = 0xFFFFFFFFu;
    nextByte(m_rangeStream, true);
    m_code = 0;
    for (int index = 0; index < 4; ++index) {
        m_code = (m_code << 8) | nextByte(m_rangeStream, true);
    }
}

void TCscDecoder::resetCoders() {
    restartStream(m_rangeStream, true);
    restartStream(m_directStream, false);
    // Bits still buffered from the old direct chunk are discarded along with the chunk.
    m_directBits = 0;
    m_directCount = 0;
    startRangeCoder();
}

// Three classes: 0 to 7, then 8 to 15, then 16 to 143 through a 7-bit tree.
std::size_t TCscDecoder::lengthValue() {
    if (!bit(m_lengthClass[0])) {
        return tree(m_shortLength, 3);
    }
    if (!bit(m_lengthClass[1])) {
        return 8 + tree(m_middleLength, 3);
    }
    return 16 + tree(m_longLength, 7);
}

// A value of 143 is followed by 0 bits, each adding another 143, then a 1 bit and a final value.
// For example, 143, bits 0 and 1, then 5 give 143 + 143 + 5 = 291.
std::size_t TCscDecoder::length() {
    const std::size_t value = lengthValue();
    if (value != LONG_LENGTH) {
        return value;
    }
    std::size_t total = LONG_LENGTH;
    while (!bit(m_lengthContinues[0])) {
        total += LONG_LENGTH;
        // No copy or run is longer than a block; this also bounds the loop.
        if (total > m_rawBlockSize) {
            throw TDecompressionError();
        }
    }
    return total + lengthValue();
}

std::uint64_t TCscDecoder::distanceValue(std::size_t lengthValue) {
    // The slot tree depends on the length value, with every value of 6 or more sharing the last
    // tree.
    const std::size_t tree_ = std::min<std::size_t>(lengthValue, 6);
    const std::uint32_t slot = tree(m_distanceSlot + DISTANCE_TREE_OFFSET[tree_], DISTANCE_TREE_BITS[tree_]);
    // Slots 0 to 2 are the distance value itself; no further bits are read for them.
    if (slot <= 2) {
        return slot;
    }
    const std::uint32_t extra = slot - 2;
    // Extra bits above the low 4 bits come from the direct stream, only for slots 7 and up.
    const std::uint64_t high = extra > 4 ? directBits(static_cast<int>(extra - 4)) : 0;
    const std::uint32_t low = tree(m_distanceLow + (extra - 1) * 16, 4);
    // The low tree's 4 bits are reversed: a decoded 0001 becomes 1000, that is 8.
    const std::uint32_t reversed = ((low & 1) << 3) | ((low & 2) << 1) | ((low & 4) >> 1) | ((low & 8) >> 3);
    // For slot 3 and no high bits this gives 2 + 1 + reversed, a value from 3 to 18.
    return (std::uint64_t(1) << (slot - 2)) + 1 + high * 16 + reversed;
}

void TCscDecoder::copy(std::uint64_t distance, std::size_t count, std::size_t& blockProduced) {
    // A distance of 0 (for example an unset rep) or one beyond the bytes produced or the window is
    // rejected, as is a copy overflowing the block or the output.
    if (distance == 0 || distance > m_produced || distance > m_windowSize ||
        count > m_rawBlockSize - blockProduced || count > m_outputLength - m_produced) {
        throw TDecompressionError();
    }
    // Source position in the circular window, wrapping back by W when the distance reaches past
    // position 0.
    const std::uint64_t source = m_windowPosition >= distance ? m_windowPosition - distance
                                                              : m_windowPosition + m_windowSize - distance;
    // Neither run may cross the window's end.
    if (source + count > m_windowSize || m_windowPosition + count > m_windowSize) {
        throw TDecompressionError();
    }
    // Forward, byte by byte within the window (a short distance repeats what was just written),
    // then the same bytes to the output. Neither run wraps (checked above).
    std::uint8_t* to = m_window.get() + m_windowPosition;
    const std::uint8_t* from = m_window.get() + source;
    if (distance >= count) {
        std::memcpy(to, from, count);
    } else {
        for (std::size_t index = 0; index < count; ++index) {
            to[index] = from[index];
        }
    }
    std::memcpy(m_output + m_produced, to, count);
    m_produced += count;
    m_windowPosition += count;
    if (m_windowPosition == m_windowSize) {
        m_windowPosition = 0;
    }
    // Keeps the literal context equal to the last byte written.
    m_context = m_output[m_produced - 1];
    blockProduced += count;
}

std::size_t TCscDecoder::checkedBlockSize(std::uint64_t size) const {
    if (size > m_rawBlockSize || size > m_outputLength - m_produced) {
        throw TDecompressionError();
    }
    return static_cast<std::size_t>(size);
}

std::size_t TCscDecoder::decodeLzSection() {
    std::size_t produced = 0;
    while (true) {
        // The state selects the three kind probabilities; kind[0] = 0 means literal, kind[1] = 1 a
        // new match, kind[2] = 0 a one-byte rep[0] copy, otherwise a rep match.
        std::uint16_t* kind = m_packetKind + m_state * 3;
        if (!bit(kind[0])) {
            // A literal is refused once the block or output limit is reached, which also ends a
            // section that never sends the end marker.
            if (produced >= m_rawBlockSize || m_produced >= m_outputLength) {
                throw TDecompressionError();
            }
            const auto byte = static_cast<std::uint8_t>(tree(m_literal + m_context * 256, 8));
            append(byte);
            m_context = byte;
            // Shifts the kind code into the state and keeps three kinds: state 5 after a literal
            // becomes 20.
            m_state = (m_state * 4) & 63;
            ++produced;
        } else if (bit(kind[1])) {
            const std::size_t lengthValue_ = length();
            const std::uint64_t distance = distanceValue(lengthValue_);
            m_state = (m_state * 4 + 1) & 63;
            // The end marker updates the state but not the rep distances.
            if (lengthValue_ == 0 && distance == END_MARKER_DISTANCE) {
                return produced;
            }
            m_rep[3] = m_rep[2];
            m_rep[2] = m_rep[1];
            m_rep[1] = m_rep[0];
            // Distances are stored one above the decoded value, so a decoded 0 copies from the
            // previous byte.
            m_rep[0] = distance + 1;
            copy(m_rep[0], lengthValue_ + MIN_MATCH, produced);
        } else if (!bit(kind[2])) {
            m_state = (m_state * 4 + 2) & 63;
            copy(m_rep[0], 1, produced);
        } else {
            // Two bits pick rep 0 to 3: the first bit chooses between pairs, the second uses a
            // probability specific to that pair.
            std::uint16_t* rep = m_repIndex + m_state * 3;
            const int high = bit(rep[0]);
            const int low = bit(rep[1 + high]);
            const int index = high * 2 + low;
            const std::size_t count = length() + MIN_MATCH;
            m_state = (m_state * 4 + 3) & 63;
            const std::uint64_t distance = m_rep[index];
            for (int move = index; move > 0; --move) {
                m_rep[move] = m_rep[move - 1];
            }
            m_rep[0] = distance;
            copy(distance, count, produced);
        }
    }
}

std::size_t TCscDecoder::decodeEntropyBlock() {
    // A block of context-modelled literals with no matches, sharing the LZ literal models and
    // context.
    const std::size_t size = checkedBlockSize(readInteger());
    for (std::size_t index = 0; index < size; ++index) {
        const auto byte = static_cast<std::uint8_t>(tree(m_literal + m_context * 256, 8));
        append(byte);
        m_context = byte;
    }
    return size;
}

std::size_t TCscDecoder::decodeStoredBlock() {
    // Raw bytes taken 8 bits at a time from the direct stream.
    const std::size_t size = checkedBlockSize(readInteger());
    for (std::size_t index = 0; index < size; ++index) {
        append(static_cast<std::uint8_t>(directBits(8)));
    }
    return size;
}

std::size_t TCscDecoder::decodeDeltaBlock(int channels) {
    const std::size_t size = checkedBlockSize(readInteger());
    m_scratch.resize(size);
    std::uint8_t* coded = m_scratch.data();
    std::size_t produced = 0;
    // Delta blocks keep their own literal context, starting at 0 in each block.
    std::uint8_t context = 0;
    while (produced < size) {
        if (!bit(m_runFlag[0])) {
            const auto byte = static_cast<std::uint8_t>(tree(m_deltaLiteral + context * 256, 8));
            coded[produced++] = byte;
            context = byte;
        } else {
            // A run repeats the last coded byte and is clipped at the block's end; a run with no
            // byte before it is rejected.
            const std::size_t run = length() + MIN_RUN;
            if (produced == 0) {
                throw TDecompressionError();
            }
            const std::uint8_t byte = coded[produced - 1];
            const std::size_t count = std::min(run, size - produced);
            std::memset(coded + produced, byte, count);
            produced += count;
            context = byte;
        }
    }
    // Small blocks are appended as coded, with no inverse delta.
    if (size < DELTA_MIN_BLOCK) {
        for (std::size_t index = 0; index < size; ++index) {
            append(coded[index]);
        }
        return size;
    }
    // The coded block lists the bytes channel by channel, each as the difference to the byte
    // listed before it.
    std::uint8_t* block = m_output + m_produced;
    // The running sum carries over from one channel to the next. With 2 channels and 4 bytes,
    // positions 0 and 2 get c0 and c0+c1, positions 1 and 3 get c0+c1+c2 and c0+c1+c2+c3.
    std::uint8_t previous = 0;
    std::size_t next = 0;
    for (int channel = 0; channel < channels; ++channel) {
        for (std::size_t index = static_cast<std::size_t>(channel); index < size;
             index += static_cast<std::size_t>(channels)) {
            previous = static_cast<std::uint8_t>(coded[next++] + previous);
            block[index] = previous;
        }
    }
    // append writes each byte back to the same output place and also feeds the window.
    for (std::size_t index = 0; index < size; ++index) {
        append(block[index]);
    }
    return size;
}

// Call and jump operands (E8/E9 followed by 4 bytes whose last is 00 or FF) were made absolute
// and their bytes permuted; this restores the relative form.
void TCscDecoder::invertExeFilter(std::uint8_t* block, std::size_t size) const {
    std::size_t next = 0;
    // The last 5 bytes of a block are never examined, so an operand never reaches past the block.
    for (std::size_t at = 0; at + 5 < size; ++at) {
        if (at < next || (block[at] != 0xE8 && block[at] != 0xE9)) {
            continue;
        }
        // The three operand bytes after an E8 or E9 are skipped as opcode candidates, whether or
        // not the operand is converted.
        next = at + 4;
        const std::uint8_t last = block[at + 4];
        if (last != 0x00 && last != 0xFF) {
            continue;
        }
        // A 25-bit absolute value: operand bytes 1 to 3 give bits 24 to 1, and bit 0 is 1 when the
        // last byte is 00.
        const std::uint32_t value = (std::uint32_t(block[at + 1]) << 17) |
                                    (std::uint32_t(block[at + 2]) << 9) |
                                    (std::uint32_t(block[at + 3]) << 1) | (last == 0x00 ? 1u : 0u);
        // Made relative to the end of the 5-byte instruction, modulo 2^25.
        const std::uint32_t relative = (value - static_cast<std::uint32_t>(at + 5)) & 0x1FFFFFFu;
        block[at + 1] = static_cast<std::uint8_t>(relative);
        block[at + 2] = static_cast<std::uint8_t>(relative >> 8);
        block[at + 3] = static_cast<std::uint8_t>(relative >> 16);
        block[at + 4] = relative < (1u << 24) ? 0xFF : 0x00;
    }
}

// Symbols 0x82 to 0xFB stand for common words; 0xFE escapes a literal byte of that range.
void TCscDecoder::invertTextFilter(std::uint8_t* block, std::size_t size) {
    // Expansion runs in place over the block from a copy of the coded bytes; the decoded text is
    // cut to the same size as the coded block.
    m_scratch.assign(block, block + size);
    const std::uint8_t* coded = m_scratch.data();
    std::size_t read = 0;
    std::size_t written = 0;
    while (written < size) {
        // Running out of coded bytes before the block is full is rejected.
        if (read >= size) {
            throw TDecompressionError();
        }
        const std::uint8_t symbol = coded[read];
        if (symbol >= WORD_FIRST && symbol <= WORD_LAST) {
            const char* word = WORDS[symbol - WORD_FIRST];
            const std::size_t count = std::min(std::strlen(word), size - written);
            std::memcpy(block + written, word, count);
            written += count;
            read += 1;
        } else if (symbol == WORD_ESCAPE && read + 1 < size && coded[read + 1] >= WORD_FIRST) {
            block[written++] = coded[read + 1];
            read += 2;
        } else {
            block[written++] = symbol;
            read += 1;
        }
    }
}

// Every chunk must have been used: data left behind means the stream is not what it claims.
void TCscDecoder::checkNothingLeft() {
    // Only chunks after the current one are checked; any such chunk that is not empty is rejected.
    for (TChunkStream* stream : {&m_rangeStream, &m_directStream}) {
        const bool rangeCoder = stream == &m_rangeStream;
        while (takeChunk(*stream, rangeCoder)) {
            if (stream->position != stream->end) {
                throw TDecompressionError();
            }
        }
    }
    // The stream must fill the output exactly; a short stream is rejected.
    if (m_produced != m_outputLength) {
        throw TDecompressionError();
    }
}

void TCscDecoder::run() {
    if (m_payloadLength < PROPERTY_SIZE) {
        throw TDecompressionError();
    }
    m_windowSize = readBigEndian(m_payload, 4);
    m_chunkSize = readBigEndian(m_payload + 4, 3);
    m_rawBlockSize = readBigEndian(m_payload + 7, 3);
    if (m_windowSize < MIN_WINDOW || m_windowSize > MAX_WINDOW || m_chunkSize == 0 || m_rawBlockSize == 0) {
        throw TDecompressionError();
    }
    // Uninitialised on purpose (see the field comment); a window larger than the output is never
    // allocated in full.
    m_window.reset(
        new std::uint8_t[static_cast<std::size_t>(std::min<std::uint64_t>(m_windowSize, m_outputLength))]);

    // One allocation for every model; all probabilities start at one half.
    constexpr std::size_t KINDS = 64 * 3, LITERALS = 256 * 256, REPS = 64 * 3,
                          LOWS = DISTANCE_SLOTS_WITH_LOW_BITS * 16;
    // 192 + 65536 + 192 + 168 + 2 + 8 + 8 + 128 + 464 + 1 + 1 + 65536 entries, sliced in exactly
    // this order below.
    m_probabilities.assign(KINDS + LITERALS + REPS + DISTANCE_TREE_SIZE + 2 + 8 + 8 + 128 + LOWS + 1 + 1 +
                               LITERALS,
                           PROBABILITY_START);
    std::uint16_t* next = m_probabilities.data();
    auto take = [&next](std::size_t count) {
        std::uint16_t* part = next;
        next += count;
        return part;
    };
    m_packetKind = take(KINDS);
    m_literal = take(LITERALS);
    m_repIndex = take(REPS);
    m_distanceSlot = take(DISTANCE_TREE_SIZE);
    m_lengthClass = take(2);
    m_shortLength = take(8);
    m_middleLength = take(8);
    m_longLength = take(128);
    m_distanceLow = take(LOWS);
    m_lengthContinues = take(1);
    m_runFlag = take(1);
    m_deltaLiteral = take(LITERALS);

    // Each stream needs at least one chunk before the range coder can be primed.
    if (!takeChunk(m_rangeStream, true) || !takeChunk(m_directStream, false)) {
        throw TDecompressionError();
    }
    startRangeCoder();

    while (true) {
        // Block types and sizes are direct-stream integers, not range-coded.
        const std::uint64_t type = readInteger();
        const std::size_t blockStart = m_produced;
        std::size_t size = 0;
        if (type == BLOCK_END) {
            break;
        } else if (type == BLOCK_NORMAL || type == BLOCK_EXE) {
            size = decodeLzSection();
            if (type == BLOCK_EXE) {
                invertExeFilter(m_output + blockStart, size);
            }
        } else if (type == BLOCK_TEXT) {
            // The LZ section's end marker delimits the text block, so this declared size is read
            // and not used.
            readInteger(); // the block size, known from the LZ section as well
            size = decodeLzSection();
            invertTextFilter(m_output + blockStart, size);
        } else if (type == BLOCK_ENTROPY) {
            size = decodeEntropyBlock();
        } else if (type == BLOCK_STORED) {
            size = decodeStoredBlock();
        } else if (type >= BLOCK_DELTA_FIRST && type <= BLOCK_DELTA_LAST) {
            size = decodeDeltaBlock(DELTA_CHANNELS[type - BLOCK_DELTA_FIRST]);
        } else {
            throw TDecompressionError();
        }
        if (size == 0) {
            // The writer never makes an empty block; the stream ends here.
            break;
        }
        // The reset flag follows every non-empty block, including the last before the end.
        if (readInteger() == FLAG_CODER_RESET) {
            resetCoders();
        }
    }
    checkNothingLeft();
}

} // namespace

// Entry point: either fills output with exactly outputLength bytes or throws TDecompressionError.
void decodeCsc(const std::uint8_t* payload, std::size_t payloadLength, std::uint8_t* output,
               std::size_t outputLength) {
    TCscDecoder(payload, payloadLength, output, outputLength).run();
}

} // namespace shared
