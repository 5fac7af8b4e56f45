// The kit's decoding worker: one picture decoded by the kit's readers in a process of its own,
// under limits it sets on itself before it reads a byte of the picture (platform/confined).
#include "platform/imaging/decode_worker.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "platform/confined/transfer.h"
#include "platform/confined/worker_limits.h"
#include "platform/imaging/decode_job.h"
#include "platform/imaging/decode_times.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/opencv_codecs.h"

namespace imaging::detail {

namespace {

namespace confined = platform::confined;

// What the caller takes of the picture once decoded, answered by the caller itself.
std::uint64_t AskCaller(const void* context, int rows, int cols, int type) {
  // The context is the job's own channel, handed over through FollowOnScope in KitDecodeJob. The
  // exchange is strictly in turn: the next message after the question must be the answer, and the
  // decode waits for it with no time limit of its own.
  const auto& channel = *static_cast<const confined::Channel*>(context);
  // The callback can only return a number of bytes, so a failed exchange has no value to report.
  // Any number made up here would be taken as the caller's follow-on, so the process ends instead.
  if (!channel.Send(KitAsk{kAskKind, rows, cols, type})) ::_exit(1);
  std::vector<std::uint8_t> message;
  KitAnswer answer;
  if (channel.Receive(message, nullptr, -1) != confined::Channel::Got::kMessage ||
      confined::KindOf(message) != kAnswerKind || !confined::ReadMessage(message, answer))
    ::_exit(1);  // the caller is gone
  return answer.bytes;
}

// Fits KitNsPerPictureByte to the plain function pointer PictureTime takes, which passes the
// format as an int.
double KitNsPerByte(int format, int coding) { return KitNsPerPictureByte(static_cast<Format>(format), coding); }

// Answers with ok left at 0, so no offer of pixels follows. The text is cut to 199 characters and
// its terminator to fit KitResult::error.
void Refuse(const confined::Channel& channel, const std::string& error) {
  KitResult result;
  std::snprintf(result.error, sizeof result.error, "%s", error.c_str());
  channel.Send(result);
}

// A 64 x 64 three-channel pattern rather than a flat colour: byte i is i * 7 modulo 256, so byte
// 36 is 252 and byte 37 wraps to 3.
Image WarmUpPicture() {
  Image picture;
  picture.width = picture.height = 64;
  picture.channels = 3;
  picture.pixels.resize(64 * 64 * 3);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return picture;
}

using Samples = std::vector<std::vector<std::uint8_t>>;

// Each sample in both output forms.
void DecodeEach(const Samples& samples) {
  // Only the side effects on the libraries matter: pictures and failures are both dropped. Each
  // decode gets a fresh budget, declared before the picture so that it outlives the picture's
  // hold.
  for (const auto& bytes : samples)
    for (Channels channels : {Channels::kBgr, Channels::kAsStored}) {
      PictureBudget budget = kKitBudget;
      MatPicture out;
      DecodeToMatHere(bytes, channels, budget, out, nullptr);
    }
}

// Each sample as OpenCV reads it in colour.
void DecodeEachLikeOpenCv(const Samples& samples) {
  for (const auto& bytes : samples) {
    PictureBudget budget = kKitBudget;
    MatPicture out;
    DecodeLikeOpenCvColourHere(bytes, budget, out, nullptr);
  }
}

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

void WarmUpKitDecoders() {
  cv::setNumThreads(0);  // the server forks: it must stay one thread
  const Image picture = WarmUpPicture();
  // JPEG and PNG read as OpenCV would are still the kit's own readers; JPEG 2000 so read is OpenCV's.
  Samples samples, likeOpenCv;
  for (Format format : {Format::kJpeg, Format::kPng, Format::kGif, Format::kJ2k, Format::kPgx}) {
    Image sample = picture;
    // Shrinking to 64 * 64 keeps the first 4096 bytes of the pattern as the grey samples, so the
    // buffer matches the single channel.
    if (format == Format::kPgx) {  // one grey component
      sample.channels = 1;
      sample.pixels.resize(64 * 64);
    }
    std::vector<std::uint8_t> bytes;
    // A format that cannot be encoded is left out, and the others are still warmed up.
    if (!Encode(sample, format, bytes)) continue;
    // This copy has to be taken before the bytes are moved into samples on the next step.
    if (format == Format::kJpeg || format == Format::kPng) likeOpenCv.push_back(bytes);
    samples.push_back(std::move(bytes));
  }
  DecodeEach(samples);
  DecodeEachLikeOpenCv(likeOpenCv);
}

void WarmUpCvDecoders() {
  const Image picture = WarmUpPicture();
  Samples samples;
  for (Format format : {Format::kBmp, Format::kTiff}) {
    std::vector<std::uint8_t> bytes;
    if (Encode(picture, format, bytes)) samples.push_back(std::move(bytes));
  }
  // A binary PNM is this short text header, ended by one newline, and then the 12288 raw sample
  // bytes.
  std::vector<std::uint8_t> ppm = Text("P6 64 64 255\n");
  ppm.insert(ppm.end(), picture.pixels.begin(), picture.pixels.end());
  samples.push_back(std::move(ppm));
  std::vector<std::uint8_t> ras;
  // The Sun raster header is eight 32-bit words, written highest byte first whatever the machine's
  // own order: the length 64 * 64 * 3 = 12288 goes out as 00 30 00 when its leading 00 is counted
  // apart.
  for (std::uint32_t word : {0x59A66A95u, 64u, 64u, 24u, 64u * 64u * 3u, 1u, 0u, 0u})
    for (int shift : {24, 16, 8, 0}) ras.push_back(static_cast<std::uint8_t>(word >> shift));
  ras.insert(ras.end(), picture.pixels.begin(), picture.pixels.end());
  samples.push_back(std::move(ras));
  std::vector<std::uint8_t> j2k;
  if (Encode(picture, Format::kJ2k, j2k)) samples.push_back(std::move(j2k));
  // OpenCV warns of every code stream that it assumes sRGB: not of this one.
  const cv::utils::logging::LogLevel level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  DecodeEach(samples);
  DecodeEachLikeOpenCv(samples);
  // The level is process-wide and forked workers inherit it, so it is put back once the samples
  // are done.
  cv::utils::logging::setLogLevel(level);
}

namespace {

// OpenCV's codecs loaded, and their decoders warmed up, once.
void PrepareCvDecoders() {
  // Both server hooks come through here, so whichever runs second finds the codecs loaded and
  // returns at once.
  if (CvCodecsLoaded()) return;
  if (LoadCvCodecs()) WarmUpCvDecoders();
}

}  // namespace

// Runs in the server, so what it loads is inherited by the worker forked next. A request of the
// wrong size is let through here because KitDecodeJob turns it down itself.
bool BeforeKitWorker(std::span<const std::uint8_t> requestBytes) {
  KitRequest request;
  if (requestBytes.size() != sizeof request) return true;
  std::memcpy(&request, requestBytes.data(), sizeof request);
  const Format format = static_cast<Format>(request.format);
  // A bare code stream needs OpenCV only when read as OpenCV would: kJ2k with kToMat goes to the
  // kit's own reader and loads nothing, while kJp2 loads the codecs for either operation.
  const bool opencv = format == Format::kBmp || format == Format::kTiff || format == Format::kPnm ||
                      format == Format::kSunRaster || format == Format::kJp2 ||
                      (format == Format::kJ2k && request.operation == KitOperation::kLikeOpenCvColour);
  if (opencv) PrepareCvDecoders();
  return true;
}

void WhenKitServerIdle() { PrepareCvDecoders(); }

// Returns 0 once the caller has its answer, a refusal included, 1 when the channel fails while
// sending the picture, and 2 for a malformed request.
int KitDecodeJob(std::span<const std::uint8_t> requestBytes, std::vector<confined::UniqueFd>& fds,
                 const confined::Channel& channel) {
  KitRequest request;
  if (requestBytes.size() != sizeof request || fds.size() != 1) return 2;
  std::memcpy(&request, requestBytes.data(), sizeof request);
  cv::setNumThreads(0);  // the worker's processor time is one thread's

  struct stat st {};
  // An empty file is refused here, since a mapping of length zero fails.
  if (::fstat(fds[0].get(), &st) != 0 || st.st_size <= 0) return Refuse(channel, "picture file unreadable"), 0;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fds[0].get(), 0);
  if (mapped == MAP_FAILED) return Refuse(channel, "picture file unreadable"), 0;
  // The mapping stays valid after its descriptor is closed.
  fds.clear();
  const Bytes bytes(static_cast<const std::uint8_t*>(mapped), size);

  // The format is sniffed again from the bytes themselves; the request's format serves only the
  // server's preparations.
  confined::PictureTime time(kKitTimes, size, static_cast<int>(SniffFormat(bytes)), &KitNsPerByte);
  // Both limits must stand before a reader touches the picture. With 100 MiB left in the budget,
  // the figure passed is 164 MiB.
  if (!time.Start() || !confined::LimitAddressSpace(request.bytesLeft + kWorkerSlackBytes))
    return Refuse(channel, "cannot limit the picture's decoder"), 0;

  PictureBudget budget(request.maxPixels, request.bytesLeft);
  // The time allowance depends on the decoded size, which is known only once a reader has the
  // header, so the budget passes sizes on to time. Time is declared first and so outlives the
  // budget that points to it.
  budget.WatchSizes(&confined::PictureTime::Said, &time);
  // Must stay in scope for the whole decode: while it does, the readers' AfterDecode is answered
  // through AskCaller.
  const FollowOnScope caller(budget, &AskCaller, &channel);
  MatPicture picture;
  std::string error;
  const bool ok = request.operation == KitOperation::kLikeOpenCvColour
                      ? DecodeLikeOpenCvColourHere(bytes, budget, picture, &error)
                      : DecodeToMatHere(bytes, static_cast<Channels>(request.channels), budget, picture, &error);
  if (!ok) return Refuse(channel, error.empty() ? "not a picture" : error), 0;
  cv::Mat& m = picture.pixels;
  // OfferBytes takes one pointer and one length, so rows with gaps between them are first packed
  // into a new matrix.
  if (!m.isContinuous()) m = m.clone();
  KitResult result;
  result.ok = 1;
  result.bilevel = picture.bilevel;
  result.format = static_cast<std::int32_t>(picture.format);
  result.densityX = picture.density.x;
  result.densityY = picture.density.y;
  result.rows = m.rows;
  result.cols = m.cols;
  result.type = m.type();
  // The result has to go before the offer: the caller sizes its memory from these rows, cols and
  // type, and rejects an offer that comes first.
  if (!channel.Send(result)) return 1;
  // The length must equal what the caller works out: 50 rows of 100 CV_8UC3 pixels are 5000 * 3 =
  // 15000 bytes.
  return confined::OfferBytes(channel, m.data, m.total() * m.elemSize()) ? 0 : 1;
}

}  // namespace imaging::detail
