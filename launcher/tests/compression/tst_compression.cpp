// Compressed chunk containers: the edge cases of the format, each decoded codec on data made by
// the real tools (python3's zlib and lzma modules, the lzip command), the bounds on untrusted
// headers, and the publisher tool's pack/unpack round trip.
#include "leb128.h"
#include "shared/compressionhelper.h"
#include "testfiles.h"

#include <lzma.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using shared::TCompressionHelper;

namespace {

using testsupport::leb128;
using testsupport::readRequiredFile;

// Builds a chunk container: optional zero padding, the marker byte 0x70, the codec byte, L
// (unpacked length) and N (payload size) as LEB128, then the payload. For example, container(0, 3,
// "abc") gives 70 00 03 03 61 62 63, the same bytes as the abc literal in decode_data.
QByteArray container(int codec, quint64 unpackedLength, const QByteArray& payload, int padding = 0) {
    return QByteArray(padding, '\0') + char(0x70) + char(codec) + leb128(unpackedLength) +
           leb128(static_cast<quint64>(payload.size())) + payload;
}

// Raw LZMA1 stream without an end marker, ending exactly after the data (as an encoder that
// knows the size writes it), behind the 13-byte payload header.
QByteArray lzmaPayloadWithoutEndMarker(const QByteArray& data) {
    // Makes a raw LZMA1 stream whose end is known only from the size, which the Python lzma module
    // cannot produce, so the decoder's no-end-marker path is reached.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    // The 1 MiB dictionary must match the header bytes 00 00 10 00 below, which give 1 << 20 when
    // read little-endian.
    options.dict_size = 1 << 20;
    options.ext_flags = 0;
    // With the size set and ext_flags left at 0, liblzma's LZMA1EXT filter writes no
    // end-of-payload marker.
    lzma_set_ext_size(options, static_cast<quint64>(data.size()));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        qFatal("LZMA1EXT encoder not available");
    }
    // Leaves 64 KiB beyond the input size, so data that does not compress still has room.
    QByteArray out(data.size() + 65536, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream.avail_in = static_cast<size_t>(data.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<size_t>(out.size());
    lzma_ret result = LZMA_OK;
    // lzma_code returns LZMA_OK while it has more to do; the loop stops on the first other result,
    // which is normally LZMA_STREAM_END.
    while (result == LZMA_OK) {
        result = lzma_code(&stream, LZMA_FINISH);
    }
    // Only total_out bytes were written; the rest of the buffer is unused space.
    out.truncate(static_cast<int>(stream.total_out));
    lzma_end(&stream);
    QByteArray header;
    // The properties byte is (pb * 5 + lp) * 9 + lc, so (2 * 5 + 0) * 9 + 3 = 93.
    header.append(char(3 + 9 * (0 + 5 * 2))); // lc=3, lp=0, pb=2
    header.append(QByteArray::fromHex("00001000"));
    // In m_lzma these eight bytes hold the stream length; here they stay zero, and the "lzma
    // without end marker" row still expects the full content.
    header.append(QByteArray(8, '\0'));
    return header + out;
}

} // namespace

// Each test row builds its containers from fixtures that initTestCase makes once, so that method
// must succeed first.
class TestCompression : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void nonThrowingFormKeepsUndecodableInput();
    void publishPackUnpack_data();
    void publishPackUnpack();
    void publishUnpackRejectsCorruptContainer();

private:
    // Holds the generated content, the files the tools write from it, and the publisher's outputs.
    // All of them are removed when the object is destroyed.
    QTemporaryDir m_dir;
    // At least 300000 bytes, built the same way on every run.
    QByteArray m_content;
    QByteArray m_deflate; // raw DEFLATE by python's zlib
    QByteArray m_lzma;    // 13-byte header + raw LZMA1 with end marker by python's lzma
    QByteArray m_lzip;    // lzip member by the lzip command
    // The publisher executable, located under ORVANE_BINARY_DIR.
    QString m_publish;
};

void TestCompression::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Compressible but not trivial content, the same in every run.
    for (int line = 0; m_content.size() < 300000; ++line) {
        m_content += QByteArray("chunk line ") + QByteArray::number(line * 7919 % 10007) + ' ' +
                     QByteArray::number(line).repeated(line % 5 + 1) + '\n';
    }
    const QString contentPath = m_dir.filePath(QStringLiteral("content"));
    {
        QFile file(contentPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_content);
    }
    // Writes content.deflate as raw DEFLATE (wbits -15 drops the zlib header and trailer). It
    // writes content.lzma as 5 property bytes, an 8-byte little-endian stream length and then a
    // raw LZMA1 stream that ends with an end marker.
    const QString script = QStringLiteral(R"(
import lzma, sys, zlib
d = open(sys.argv[1], 'rb').read()
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open(sys.argv[1] + '.deflate', 'wb').write(c.compress(d) + c.flush())
f = {'id': lzma.FILTER_LZMA1, 'preset': 9, 'dict_size': 1 << 20}
props = lzma._encode_filter_properties(f)
stream = lzma.compress(d, format=lzma.FORMAT_RAW, filters=[f])
open(sys.argv[1] + '.lzma', 'wb').write(props + len(stream).to_bytes(8, 'little') + stream)
)");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, contentPath});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    QProcess lzip;
    // -k keeps the input file; lzip writes content.lz next to it.
    lzip.start(QStringLiteral("lzip"), {QStringLiteral("-9"), QStringLiteral("-k"), contentPath});
    QVERIFY2(lzip.waitForFinished(60000), "the lzip command is needed (scripts/setup.sh installs it)");
    QCOMPARE(lzip.exitCode(), 0);
    m_deflate = readRequiredFile(contentPath + ".deflate");
    m_lzma = readRequiredFile(contentPath + ".lzma");
    m_lzip = readRequiredFile(contentPath + ".lz");
    // More than the 13 header bytes means an actual stream follows.
    QCOMPARE(m_lzma.size() > 13, true);
    m_publish = qEnvironmentVariable("ORVANE_BINARY_DIR") + "/tools/orvane-publish/orvane-publish";
}

void TestCompression::decode_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QByteArray>("expected");

    // Marker 0x70, codec 0 (stored), L = 3, N = 3, then the three stored bytes.
    const QByteArray abc = QByteArrayLiteral("\x70\x00\x03\x03"
                                             "abc");
    const QByteArray content = m_content;
    const quint64 size = static_cast<quint64>(content.size());
    const QByteArray none;

    // Recognising a container.
    QTest::newRow("codec 0") << abc << false << QByteArray("abc");
    // Zero bytes before the marker are skipped.
    QTest::newRow("codec 0 after padding") << QByteArray(3, '\0') + abc << false << QByteArray("abc");
    // Input that is not a container comes back unchanged; the next four rows cover the same rule.
    QTest::newRow("plain text passes") << QByteArray("hello") << false << QByteArray("hello");
    QTest::newRow("empty passes") << QByteArray() << false << QByteArray();
    QTest::newRow("zeros only pass") << QByteArray(5, '\0') << false << QByteArray(5, '\0');
    QTest::newRow("lone marker passes") << QByteArray("\0\0p", 3) << false << QByteArray("\0\0p", 3);
    // Byte 0x18 is codec 24; this row expects the input back unchanged, while codecs 1, 6, 7 and
    // 23 below expect the error.
    QTest::newRow("codec 24 passes") << QByteArray("p\x18\x01\x01x") << false << QByteArray("p\x18\x01\x01x");
    // For stored data, L limits the output size rather than fixing it.
    QTest::newRow("codec 0 shorter than L") << container(0, 10, "abc") << false << QByteArray("abc");

    // Codecs that are not decoded.
    for (int codec : {1, 6, 7, 23}) {
        QTest::newRow(qPrintable(QStringLiteral("codec %1 rejected").arg(codec)))
            << container(codec, 3, "abc") << true << none;
    }

    // Header bounds.
    QTest::newRow("L is 0") << container(0, 0, "abc") << true << none;
    QTest::newRow("N is 0") << container(0, 3, "") << true << none;
    // N says 5 but only 3 payload bytes follow.
    QTest::newRow("N beyond the data") << QByteArray("p\x00\x03\x05"
                                                     "abc",
                                                     7)
                                       << true << none;
    // 0x83 has its continuation bit set, so L runs past the end of the input.
    QTest::newRow("header cut in L") << QByteArray("p\x00\x83", 3) << true << none;
    QTest::newRow("codec 0 payload longer than L") << container(0, 2, "abc") << true << none;
    QTest::newRow("L absurd") << container(0, TCompressionHelper::MAX_UNPACKED_LENGTH + 1, "abc") << true
                              << none;
    // Ten 0xff bytes carry 70 value bits before the terminating 0x01, more than a 64-bit L can
    // hold.
    QTest::newRow("L beyond 64 bits") << QByteArray("p\x00", 2) + QByteArray(10, '\xff') +
                                             "\x01\x03"
                                             "abc"
                                      << true << none;

    // Raw DEFLATE (codec 3).
    QTest::newRow("deflate") << container(3, size, m_deflate, 2) << false << content;
    // For DEFLATE, L is an upper bound: 100 spare bytes still decode to the content.
    QTest::newRow("deflate, L as capacity") << container(3, size + 100, m_deflate) << false << content;
    QTest::newRow("deflate cut short")
        << container(3, size, m_deflate.left(m_deflate.size() - 20)) << true << none;
    QTest::newRow("deflate missing final block")
        << container(3, size, m_deflate.left(m_deflate.size() - 1)) << true << none;
    QTest::newRow("deflate longer than L") << container(3, size - 1, m_deflate) << true << none;
    QTest::newRow("deflate garbage") << container(3, 100, QByteArray(64, '\xff')) << true << none;

    // lzip member (codec 4).
    QByteArray badCrc = m_lzip;
    // An lzip trailer is 20 bytes, and its first 4 bytes are the CRC32 of the data, so this flips
    // a bit of the CRC.
    badCrc[badCrc.size() - 20] = static_cast<char>(badCrc.at(badCrc.size() - 20) ^ 0x01);
    QByteArray hugeDictionary = m_lzip;
    // Byte 5 is the member's coded dictionary size; 29 in its low bits gives 2^29 bytes.
    hugeDictionary[5] = 29; // 512 MiB
    QTest::newRow("lzip") << container(4, size, m_lzip) << false << content;
    QTest::newRow("lzip cut short") << container(4, size, m_lzip.left(m_lzip.size() - 30)) << true << none;
    QTest::newRow("lzip cut in trailer")
        << container(4, size, m_lzip.left(m_lzip.size() - 4)) << true << none;
    QTest::newRow("lzip bad CRC") << container(4, size, badCrc) << true << none;
    QTest::newRow("lzip longer than L") << container(4, size - 1, m_lzip) << true << none;
    // A valid member followed by one with an oversized dictionary: the second member's header must
    // be checked too.
    QByteArray secondHuge = m_lzip + hugeDictionary;
    QTest::newRow("lzip of two members")
        << container(4, size * 2, m_lzip + m_lzip) << false << content + content;
    QTest::newRow("lzip of two members longer than L")
        << container(4, size * 2 - 1, m_lzip + m_lzip) << true << none;
    QTest::newRow("lzip second member with huge dictionary")
        << container(4, size * 2, secondHuge) << true << none;
    QTest::newRow("lzip second member cut short")
        << container(4, size * 2, m_lzip + m_lzip.left(m_lzip.size() - 30)) << true << none;
    // Two bytes after the member are neither a whole member nor padding.
    QTest::newRow("lzip with trailing bytes") << container(4, size, m_lzip + "LZ") << true << none;
    QTest::newRow("lzip huge dictionary") << container(4, size, hugeDictionary) << true << none;
    QTest::newRow("lzip bad magic") << container(4, size, "LZIX" + m_lzip.mid(4)) << true << none;

    // Raw LZMA1 behind the payload header (codecs 5 and 10).
    QByteArray lzmaHugeDictionary = m_lzma;
    // Bytes 1 to 4 of the properties are the dictionary size; row 638 expects this all-ones value
    // to be capped, not rejected.
    lzmaHugeDictionary.replace(1, 4, QByteArray(4, '\xff'));
    const QByteArray noEndMarker = lzmaPayloadWithoutEndMarker(content);
    QTest::newRow("lzma codec 5") << container(5, size, m_lzma) << false << content;
    QTest::newRow("lzma codec 10") << container(10, size, m_lzma) << false << content;
    QTest::newRow("lzma, L as capacity") << container(5, size + 1000, m_lzma) << false << content;
    QTest::newRow("lzma dictionary capped") << container(5, size, lzmaHugeDictionary) << false << content;
    QTest::newRow("lzma cut short") << container(5, size, m_lzma.left(m_lzma.size() - 40)) << true << none;
    // All L bytes come out before the cut: decoding stops there, the data is whole.
    QTest::newRow("lzma cut inside end marker")
        << container(5, size, m_lzma.left(m_lzma.size() - 6)) << false << content;
    // A stream that yields more than L stops at L; the digest decides whether that is the chunk.
    QTest::newRow("lzma longer than L stops at L")
        << container(5, size - 1, m_lzma) << false << content.left(size - 1);
    QTest::newRow("lzma stops at a small L") << container(5, 1000, m_lzma) << false << content.left(1000);
    // 13 bytes is the payload header alone, with no stream after it.
    QTest::newRow("lzma header only") << container(5, size, m_lzma.left(13)) << true << none;
    // 225 is one more than the largest valid properties byte, (4 * 5 + 4) * 9 + 8 = 224.
    QTest::newRow("lzma bad properties") << container(5, size, char(225) + m_lzma.mid(1)) << true << none;
    QTest::newRow("lzma without end marker") << container(5, size, noEndMarker) << false << content;
    QTest::newRow("lzma without end marker cut short")
        << container(5, size, noEndMarker.left(noEndMarker.size() - 30)) << true << none;
    QTest::newRow("lzma without end marker longer than L stops at L")
        << container(5, size - 1, noEndMarker) << false << content.left(size - 1);
}

// Every rejected row must fail with the single error text. Accepted rows compare the size first,
// so a length mismatch is reported on its own.
void TestCompression::decode() {
    QFETCH(QByteArray, input);
    QFETCH(bool, rejected);
    QFETCH(QByteArray, expected);
    if (rejected) {
        try {
            TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input);
            QFAIL("a corrupt container was accepted");
        } catch (const shared::TDecompressionError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Invalid input data could not be decompressed"));
        }
    } else {
        const QByteArray output = TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(input);
        QCOMPARE(output.size(), expected.size());
        QVERIFY(output == expected);
    }
}

// The non-throwing call returns its input unchanged when it cannot decode it, and decodes a padded
// codec 0 container normally.
void TestCompression::nonThrowingFormKeepsUndecodableInput() {
    const QByteArray undecodable = container(7, 3, "abc");
    QCOMPARE(TCompressionHelper::DecompressLZMAByteArray(undecodable), undecodable);
    QCOMPARE(TCompressionHelper::DecompressLZMAByteArray(container(0, 3, "abc", 1)), QByteArray("abc"));
}

void TestCompression::publishPackUnpack_data() {
    QTest::addColumn<int>("codec");
    // How an independent decoder checks the payload; empty for codec 0.
    QTest::addColumn<QString>("check");
    // Takes the properties from the first 5 payload bytes and skips the 8 length bytes, so the
    // LZMA stream starts at offset 13.
    const QString lzmaCheck =
        QStringLiteral("import lzma,sys\n"
                       "p=open(sys.argv[1],'rb').read()\n"
                       "f=lzma._decode_filter_properties(lzma.FILTER_LZMA1,p[:5])\n"
                       "d=lzma.LZMADecompressor(lzma.FORMAT_RAW,filters=[f]).decompress(p[13:])\n"
                       "sys.exit(0 if d==open(sys.argv[2],'rb').read() else 1)\n");
    QTest::newRow("0") << 0 << QString();
    // wbits -15 makes zlib read raw DEFLATE, the same form as m_deflate.
    QTest::newRow("3") << 3
                       << QStringLiteral("import zlib,sys\n"
                                         "d=zlib.decompress(open(sys.argv[1],'rb').read(),-15)\n"
                                         "sys.exit(0 if d==open(sys.argv[2],'rb').read() else 1)\n");
    QTest::newRow("4")
        << 4
        << QStringLiteral(
               "import subprocess,sys\n"
               "d=subprocess.run(['lzip','-dc',sys.argv[1]],capture_output=True,check=True).stdout\n"
               "sys.exit(0 if d==open(sys.argv[2],'rb').read() else 1)\n");
    QTest::newRow("5") << 5 << lzmaCheck;
    QTest::newRow("10") << 10 << lzmaCheck;
}

// Round trip through the publisher tool, then an independent check of the payload it wrote. Each
// codec writes its own file names, so the rows do not overwrite each other.
void TestCompression::publishPackUnpack() {
    QFETCH(int, codec);
    QFETCH(QString, check);
    QVERIFY2(QFile::exists(m_publish), qPrintable(m_publish));
    const QString in = m_dir.filePath(QStringLiteral("content"));
    const QString packed = m_dir.filePath(QStringLiteral("packed%1").arg(codec));
    const QString unpacked = m_dir.filePath(QStringLiteral("unpacked%1").arg(codec));
    QCOMPARE(QProcess::execute(m_publish, {"pack", "--codec", QString::number(codec), in, packed}), 0);
    QCOMPARE(QProcess::execute(m_publish, {"unpack", packed, unpacked}), 0);
    QVERIFY(readRequiredFile(unpacked) == m_content);

    // The payload must also be what an independent decoder of the codec reads.
    const QByteArray container = readRequiredFile(packed);
    QCOMPARE(quint8(container.at(0)), quint8(0x70));
    QCOMPARE(int(container.at(1)), codec);
    if (!check.isEmpty()) {
        // Encoding the content size the same way gives L's byte count. Content of at least 300000
        // bytes and below 2^21 takes 3 bytes, so N starts at offset 5.
        const QByteArray header = leb128(quint64(m_content.size()));
        int position = 2 + header.size();
        quint64 payloadLength = 0;
        // Reads N as little-endian LEB128, seven bits per byte, until it reaches a byte without
        // the 0x80 bit.
        for (int shift = 0;; shift += 7) {
            const quint8 byte = quint8(container.at(position++));
            payloadLength |= quint64(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        // The payload must fill the rest of the container exactly.
        QCOMPARE(quint64(container.size() - position), payloadLength);
        const QString payloadPath = packed + ".payload";
        QFile payload(payloadPath);
        QVERIFY(payload.open(QIODevice::WriteOnly));
        payload.write(container.mid(position));
        payload.close();
        // The check script gets the payload as argv[1] and the original content as argv[2], and
        // exits 0 only when they match.
        QCOMPARE(QProcess::execute(QStringLiteral("python3"), {"-c", check, payloadPath, in}), 0);
    }
}

void TestCompression::publishUnpackRejectsCorruptContainer() {
    const QString corrupt = m_dir.filePath(QStringLiteral("corrupt"));
    QFile file(corrupt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Half of an LZMA1 stream under codec 5: a container header followed by a payload that cannot
    // be fully decoded.
    file.write(container(5, quint64(m_content.size()), m_lzma.left(m_lzma.size() / 2)));
    file.close();
    QProcess process;
    process.start(m_publish, {"unpack", corrupt, m_dir.filePath(QStringLiteral("never"))});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardError().contains("Invalid input data could not be decompressed"));

    // Data that is not a container is copied unchanged, as the launcher accepts it.
    QCOMPARE(QProcess::execute(m_publish, {"unpack", m_dir.filePath("content"), m_dir.filePath("copied")}),
             0);
    // Plain content passes through unpack unchanged, as decode_data expects for non-containers.
    QVERIFY(readRequiredFile(m_dir.filePath("copied")) == m_content);
}

QTEST_GUILESS_MAIN(TestCompression)
#include "tst_compression.moc"
