/*
 * Reads one identity card at a time on a worker thread and keeps the parsed texts for the getters.
 * ReadIdCard hands the folder to the single Reader, whose Read starts Run and waits up to
 * kReadWaitMs. Run removes the old photo files, loads sdtapi.dll, reads the raw record and photo,
 * parses the record as resident or foreign, passes the photo to WltRS.dll and publishes the card
 * through Finish. A read that outlives the wait goes on, and its card can still turn up in
 * CurrentIdCard later. The card texts are handed out in GBK, while the tables and literals here
 * are UTF-8.
 */
#include "camera/core/id_card.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "platform/code_page.h"
#include "platform/shared_library.h"

namespace capturekit {

namespace {

// Rows are found by their code, not by index, because the numbering has a gap: after 56 come 97
// and 98.
struct NationRow {
  int code;
  const char* name;  // UTF-8
};
// The code letters are ASCII, the same bytes in UTF-8 and GBK, so they compare directly with what
// CardText returns.
struct CountryRow {
  const char* code;
  const char* name;  // UTF-8
};

// Ethnic-group codes and names.
constexpr NationRow kNations[] = {
    {1, "汉"},
    {2, "蒙古"}, {3, "回"}, {4, "藏"}, {5, "维吾尔"}, {6, "苗"}, {7, "彝"}, {8, "壮"}, {9, "布依"}, {10, "朝鲜"},
    {11, "满"}, {12, "侗"}, {13, "瑶"}, {14, "白"}, {15, "土家"}, {16, "哈尼"}, {17, "哈萨克"}, {18, "傣"},
    {19, "黎"}, {20, "傈僳"}, {21, "佤"}, {22, "畲"}, {23, "高山"}, {24, "拉祜"}, {25, "水"}, {26, "东乡"},
    {27, "纳西"}, {28, "景颇"}, {29, "柯尔克孜"}, {30, "土"}, {31, "达斡尔"}, {32, "仫佬"}, {33, "羌"}, {34, "布朗"},
    {35, "撒拉"}, {36, "毛南"}, {37, "仡佬"}, {38, "锡伯"}, {39, "阿昌"}, {40, "普米"}, {41, "塔吉克"}, {42, "怒"},
    {43, "乌孜别克"}, {44, "俄罗斯"}, {45, "鄂温克"}, {46, "德昂"}, {47, "保安"}, {48, "裕固"}, {49, "京"},
    {50, "塔塔尔"}, {51, "独龙"}, {52, "鄂伦春"}, {53, "赫哲"}, {54, "门巴"}, {55, "珞巴"}, {56, "基诺"},
    {97, "其他"}, {98, "外国血统中国籍人士"},
};

// Three-letter country codes and Chinese names, searched in this order.
constexpr CountryRow kCountries[] = {
    {"AFG", "阿富汗"}, {"ALB", "阿尔巴尼亚"}, {"DZA", "阿尔及利亚"}, {"ASM", "美属萨摩亚"}, {"AND", "安道尔"},
    {"AGO", "安哥拉"}, {"AIA", "安圭拉"}, {"ATA", "南极洲"}, {"ATG", "安提瓜和巴布达"}, {"ARG", "阿根廷"},
    {"ARM", "亚美尼亚"}, {"ABW", "阿鲁巴"}, {"AUS", "澳大利亚"}, {"AUT", "奥地利"}, {"AZE", "阿塞拜疆"}, {"BHS", "巴哈马"},
    {"BHR", "巴林"}, {"BGD", "孟加拉国"}, {"BRB", "巴巴多斯"}, {"BLR", "白俄罗斯"}, {"BEL", "比利时"}, {"BLZ", "伯利兹"},
    {"BEN", "贝宁"}, {"BMU", "百慕大"}, {"BTN", "不丹"}, {"BOL", "玻利维亚"}, {"BIH", "波黑"}, {"BWA", "博茨瓦纳"},
    {"BVT", "布维岛"}, {"BRA", "巴西"}, {"IOT", "英属印度洋领土"}, {"BRN", "文莱"}, {"BGR", "保加利亚"},
    {"BFA", "布基纳法索"}, {"BDI", "布隆迪"}, {"KHM", "柬埔寨"}, {"CMR", "喀麦隆"}, {"CAN", "加拿大"}, {"CPV", "佛得角"},
    {"CYM", "开曼群岛"}, {"CAF", "中非"}, {"TCD", "乍得"}, {"CHL", "智利"}, {"CHN", "中国"}, {"HKG", "香港"},
    {"MAC", "澳门"}, {"TWN", "台湾"}, {"CSR", "圣诞岛"}, {"CCK", "科科斯(基林)群岛"}, {"COL", "哥伦比亚"}, {"COM", "科摩罗"},
    {"COG", "刚果（布）"}, {"COD", "刚果（金）"}, {"COK", "库克群岛"}, {"CRI", "哥斯达黎加"}, {"CIV", "科特迪瓦"},
    {"HRV", "克罗地亚"}, {"CUB", "古巴"}, {"CYP", "塞浦路斯"}, {"CZE", "捷克"}, {"DNK", "丹麦"}, {"DJI", "吉布提"},
    {"DMA", "多米尼克"}, {"DOM", "多米尼加共和国"}, {"TMP", "东帝汶"}, {"ECU", "厄瓜多尔"}, {"EGY", "埃及"},
    {"SLV", "萨尔瓦多"}, {"GNQ", "赤道几内亚"}, {"ERI", "厄立特里亚"}, {"EST", "爱沙尼亚"}, {"ETH", "埃塞俄比亚"},
    {"FLK", "福克兰群岛(马尔维纳斯)"}, {"FRO", "法罗群岛"}, {"FJI", "斐济"}, {"FIN", "芬兰"}, {"FRA", "法国"},
    {"GUF", "法属圭亚那"}, {"PYF", "法属波利尼西亚"}, {"ATF", "法属南部领土"}, {"GAB", "加蓬"}, {"GMB", "冈比亚Gambia"},
    {"GEO", "格鲁吉亚"}, {"DEU", "德国"}, {"GHA", "加纳"}, {"GIB", "直布罗陀"}, {"GRC", "希腊"}, {"GRL", "格陵兰"},
    {"GRD", "格林纳达"}, {"GLP", "瓜德罗普"}, {"GUM", "关岛"}, {"GTM", "危地马拉"}, {"GIN", "几内亚"},
    {"GNB", "几内亚比绍"}, {"GUY", "圭亚那"}, {"HTI", "海地"}, {"HMD", "赫德岛和麦克唐纳岛"}, {"HND", "洪都拉斯"},
    {"HUN", "匈牙利"}, {"ISL", "冰岛"}, {"IND", "印度"}, {"IDN", "印度尼西亚"}, {"IRN", "伊朗"}, {"IRQ", "伊拉克"},
    {"IRL", "爱尔兰"}, {"ISR", "以色列"}, {"ITA", "意大利"}, {"JAM", "牙买加"}, {"JPN", "日本"}, {"JOR", "约旦"},
    {"KAZ", "哈萨克斯坦"}, {"KEN", "肯尼亚"}, {"KIR", "基里巴斯"}, {"PRK", "朝鲜"}, {"KOR", "韩国"}, {"KWT", "科威特"},
    {"KGZ", "吉尔吉斯斯坦"}, {"LAO", "老挝"}, {"LVA", "拉脱维亚"}, {"LBN", "黎巴嫩"}, {"LSO", "莱索托"},
    {"LBR", "利比里亚"}, {"LBY", "利比亚"}, {"LIE", "列支敦士登"}, {"LTU", "立陶宛"}, {"LUX", "卢森堡"},
    {"MKD", "前南马其顿"}, {"MDG", "马达加斯加"}, {"MWI", "马拉维"}, {"MYS", "马来西亚"}, {"MDV", "马尔代夫"}, {"MLI", "马里"},
    {"MLT", "马耳他"}, {"MHL", "马绍尔群岛"}, {"MTQ", "马提尼克"}, {"MRT", "毛里塔尼亚"}, {"MUS", "毛里求斯"},
    {"MYT", "马约特"}, {"MEX", "墨西哥"}, {"FSM", "密克罗尼西亚联邦"}, {"MDA", "摩尔多瓦"}, {"MCO", "摩纳哥"}, {"MNG", "蒙古"},
    {"MSR", "蒙特塞拉特"}, {"MAR", "摩洛哥"}, {"MOZ", "莫桑比克"}, {"MMR", "缅甸"}, {"NAM", "纳米比亚"}, {"NRU", "瑙鲁"},
    {"NPL", "尼泊尔"}, {"NLD", "荷兰"}, {"ANT", "荷属安的列斯"}, {"NCL", "新喀里多尼亚"}, {"NZL", "新西兰"},
    {"NIC", "尼加拉瓜"}, {"NER", "尼日尔"}, {"NGA", "尼日利亚"}, {"NIU", "纽埃"}, {"NFK", "诺福克岛"},
    {"MNP", "北马里亚纳"}, {"NOR", "挪威"}, {"OMN", "阿曼"}, {"PAK", "巴基斯坦"}, {"PLW", "帕劳"}, {"PST", "巴勒斯坦"},
    {"PAN", "巴拿马"}, {"PNG", "巴布亚新几内亚"}, {"PRY", "巴拉圭"}, {"PER", "秘鲁"}, {"PHL", "菲律宾"},
    {"PCN", "皮特凯恩群岛"}, {"POL", "波兰"}, {"PRT", "葡萄牙"}, {"PRI", "波多黎各"}, {"QAT", "卡塔尔"}, {"REU", "留尼汪"},
    {"ROM", "罗马尼亚"}, {"RUS", "俄罗斯联邦"}, {"RWA", "卢旺达"}, {"SHN", "圣赫勒拿"}, {"KNA", "圣基茨和尼维斯"},
    {"LCA", "圣卢西亚"}, {"SPM", "圣皮埃尔和密克隆"}, {"VCT", "圣文森特和格林纳丁斯"}, {"WSM", "萨摩亚"}, {"SMR", "圣马力诺"},
    {"STP", "圣多美和普林西比"}, {"SAU", "沙特阿拉伯"}, {"SEN", "塞内加尔"}, {"SYC", "塞舌尔"}, {"SLE", "塞拉利昂"},
    {"SGP", "新加坡"}, {"SVK", "斯洛伐克"}, {"SVN", "斯洛文尼亚"}, {"SLB", "所罗门群岛"}, {"SOM", "索马里"}, {"ZAF", "南非"},
    {"SGS", "南乔治亚岛和南桑德韦奇岛"}, {"ESP", "西班牙"}, {"LKA", "斯里兰卡"}, {"SDN", "苏丹"}, {"SUR", "苏里南"},
    {"SJM", "斯瓦尔巴群岛"}, {"SWZ", "斯威士兰"}, {"SWE", "瑞典"}, {"CHE", "瑞士"}, {"SYR", "叙利亚"},
    {"TJK", "塔吉克斯坦"}, {"TZA", "坦桑尼亚"}, {"THA", "泰国"}, {"TGO", "多哥"}, {"TKL", "托克劳"}, {"TON", "汤加"},
    {"TTO", "特立尼达和多巴哥"}, {"TUN", "突尼斯"}, {"TUR", "土耳其"}, {"TKM", "土库曼斯坦"}, {"TCA", "特克斯科斯群岛"},
    {"TUV", "图瓦卢"}, {"UGA", "乌干达"}, {"UKR", "乌克兰"}, {"ARE", "阿联酋"}, {"GBR", "英国"}, {"USA", "美国"},
    {"UMI", "美国本土外小岛屿"}, {"URY", "乌拉圭"}, {"UZB", "乌兹别克斯坦"}, {"VUT", "瓦努阿图"}, {"VAT", "梵蒂冈"},
    {"VEN", "委内瑞拉"}, {"VNM", "越南"}, {"VGB", "英属维尔京群岛"}, {"VIR", "美属维尔京群岛"}, {"WLF", "瓦利斯和富图纳"},
    {"ESH", "西撒哈拉"}, {"YEM", "也门"}, {"YUG", "南斯拉夫"}, {"ZMB", "赞比亚"}, {"ZWE", "津巴布韦"},
};

// One UCS-2 character as UTF-8 (a lone surrogate becomes '?').
void AppendUtf8(std::string& out, unsigned c) {
  // c is put together from two record bytes and is at most 0xFFFF, so three output bytes are
  // enough. For example 汉, U+6C49, takes the last branch and becomes E6 B1 89.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0xD800 && c < 0xE000) {
    out += '?';
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Byte positions 1..n of a text (short texts give what they have).
std::string Bytes(const std::string& s, size_t from, size_t count) {
  // substr throws when its start lies beyond the end, so a text too short for the wanted part
  // gives an empty string instead.
  return from < s.size() ? s.substr(from, count) : std::string();
}

// "YYYY.MM.DD" of an eight-character date, cut at byte positions 1-4, 5-6, 7-8.
std::string DottedDate(const std::string& d) {
  // "20200131" gives "2020.01.31"; an empty text still gives the two dots.
  return Bytes(d, 0, 4) + "." + Bytes(d, 4, 2) + "." + Bytes(d, 6, 2);
}

std::string Gbk(const char* utf8) { return platform::Utf8ToGbk(utf8); }

// Leading zeros are kept: "19900307" is split into "1990", "03" and "07". Both parsers build
// birthFull from these three fields, so this has to run first.
void SetBirth(IdCardRecord& card, const std::string& birth) {
  card.birthYear = Bytes(birth, 0, 4);
  card.birthMonth = Bytes(birth, 4, 2);
  card.birthDay = Bytes(birth, 6, 2);
}

// "20100101" and "20200101" give "2010.01.01-2020.01.01".
std::string Validity(const uint8_t* record, CardField from, CardField to) {
  return DottedDate(CardText(record, from)) + "-" + DottedDate(CardText(record, to));
}

}  // namespace

// field.offset counts bytes and field.chars counts two-byte characters, so the record must have at
// least offset + 2 * chars readable bytes. Nothing here trims the blanks that pad a field.
std::string CardText(const uint8_t* record, CardField field) {
  // Every character converted (blanks and zeros included), then cut at the first zero byte, at
  // most 127 bytes as the conversion buffer holds.
  std::string utf8;
  for (size_t i = 0; i < field.chars; ++i) {
    const uint8_t* p = record + field.offset + 2 * i;
    // The low byte comes first: the bytes 31 00 are the character "1".
    AppendUtf8(utf8, static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
  }
  std::string gbk = platform::Utf8ToGbk(utf8);
  size_t end = gbk.find('\0');
  if (end != std::string::npos) gbk.resize(end);
  // The longest field of the header has 60 characters, at most 120 bytes at two GBK bytes each, so
  // this limit shortens none of the declared fields.
  if (gbk.size() > 127) gbk.resize(127);
  return gbk;
}

std::string NationName(int code) {
  for (const NationRow& row : kNations)
    if (row.code == code) return Gbk(row.name);
  return std::string();
}

// "CHN" gives "中国/CHN". The code is compared whole, so a blank or a lower-case letter in it finds
// no row.
std::string CountryName(const std::string& code) {
  for (const CountryRow& row : kCountries)
    if (code == row.code) return Gbk(row.name) + "/" + code;
  return std::string();
}

bool IsForeignRecord(const uint8_t* record) {
  // The type is one little-endian character, hence the letter followed by a zero byte. The record
  // must have at least 250 readable bytes.
  return record[foreign::kCardType.offset] == 'I' && record[foreign::kCardType.offset + 1] == 0;
}

// There is no length check here: the caller must pass a full record of kCardRecordBytes.
void ParseResidentCard(const uint8_t* record, IdCardRecord& card) {
  card.name = CardText(record, resident::kName);
  card.sex = CardText(record, resident::kSex) == "1" ? Gbk("男") : Gbk("女");
  // Decimal value of the code; text that is not a number gives 0 (no row).
  std::string code = CardText(record, resident::kNation);
  // The field holds two digits, and atoi drops the leading zero: "01" becomes 1, the row of 汉.
  card.nation = NationName(std::atoi(code.c_str()));
  std::string birth = CardText(record, resident::kBirth);
  SetBirth(card, birth);
  // The month and day keep their zeros, as in "1990年03月07日".
  card.birthFull = card.birthYear + Gbk("年") + card.birthMonth + Gbk("月") + card.birthDay + Gbk("日");
  card.number = CardText(record, resident::kNumber);
  card.address = CardText(record, resident::kAddress);
  card.authority = CardText(record, resident::kAuthority);
  card.validity = Validity(record, resident::kValidFrom, resident::kValidTo);
}

void ParseForeignCard(const uint8_t* record, unsigned textLength, IdCardRecord& card) {
  // The fields reach up to byte 249 of the record, so a shorter one is refused before anything in
  // card has changed.
  if (textLength < kCardRecordBytes) return;
  card.name = CardText(record, foreign::kName);
  card.englishName = CardText(record, foreign::kEnglishName);
  std::string sex = CardText(record, foreign::kSex);
  // A code other than these four leaves card.sex as it was, which is empty when Run calls this
  // with a new record.
  if (sex == "1") card.sex = Gbk("男/M");
  else if (sex == "2") card.sex = Gbk("女/F");
  else if (sex == "0") card.sex = Gbk("未知");
  else if (sex == "9") card.sex = Gbk("未说明");
  card.nation = CountryName(CardText(record, foreign::kCountry));
  SetBirth(card, CardText(record, foreign::kBirth));
  card.birthFull = card.birthYear + "." + card.birthMonth + "." + card.birthDay;
  card.number = CardText(record, foreign::kNumber);
  card.validity = Validity(record, foreign::kValidFrom, foreign::kValidTo);
  // The foreign layout has no authority field, so the text is fixed.
  card.authority = Gbk("公安部/Ministry of Public Security");
}

// --- The reader ---

namespace {

using StartFindFn = int (*)(int, unsigned char*, int);
using SelectFn = int (*)(int, unsigned char*, int);
using ReadBaseFn = int (*)(int, unsigned char*, unsigned int*, unsigned char*, unsigned int*, int);
using ReadBaseFpFn = int (*)(int, unsigned char*, unsigned int*, unsigned char*, unsigned int*, unsigned char*,
                             unsigned int*, int);
using GetBmpFn = int (*)(const char*, int);

// Owns the one worker thread and the last card. At most one read runs at a time, which also keeps
// two reads from working on the same photo files.
class Reader {
 public:
  // Destroying a std::thread that is still joinable terminates the process, so the thread is
  // waited for first.
  ~Reader() { Join(); }

  // Returns false when a read is still running, when the read fails and when the wait times out.
  // After a timeout the thread keeps working, and further calls are refused until Finish clears
  // running_.
  bool Read(const std::string& dir) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) {
      KcLogText("上一次读卡尚未结束");
      return false;
    }
    // Joining with mutex_ held cannot deadlock: running_ turns false only in Finish, which is the
    // thread's last use of the mutex. Without the join, assigning a new thread to a joinable
    // thread_ would terminate the process.
    if (thread_.joinable()) thread_.join();  // it has ended; its handle is closed here
    folder_ = dir;
    result_ = false;
    // No text of the previous card outlives the start of a new read, however the read ends.
    card_ = IdCardRecord();
    running_ = true;
    // The lock is still held here, so Run stops at its first lock until wait_for releases the
    // mutex.
    thread_ = std::thread([this] { Run(); });
    // The predicate makes a spurious wake-up wait on. On a timeout result_ still has the false set
    // above.
    done_.wait_for(lock, std::chrono::milliseconds(kReadWaitMs), [this] { return !running_; });
    return result_;
  }

  // Gives a copy made under the lock, since a read that ended late may replace card_ at any time.
  IdCardRecord Current() {
    std::lock_guard<std::mutex> g(mutex_);
    return card_;
  }

  // The thread is moved out under the lock but joined outside it: Finish needs the same mutex, so
  // joining with it held would deadlock. thread_ is empty afterwards, and a second call returns at
  // once.
  void Join() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(mutex_);
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }

 private:
  // Each way out of Run has to pass through here, or running_ stays true and every later read is
  // refused. A null card leaves the empty record that Read put in place.
  void Finish(bool result, const IdCardRecord* card) {
    std::lock_guard<std::mutex> g(mutex_);
    if (card) card_ = *card;
    result_ = result;
    running_ = false;
    done_.notify_all();
  }

  void Run() {
    std::string dir;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Copied once, so the slow work below runs without the lock and Current can answer
      // meanwhile.
      dir = folder_;
    }
    // The photo files of the previous card go first: a photo that does not come through must
    // never show the previous person's face (the head picture's getters then answer empty texts).
    for (const char* name : {"zp.wlt", "zp.bmp", "zp.jpg"}) {
      // The error_code overload reports a failed removal without throwing; an exception leaving
      // the thread function would terminate the process.
      std::error_code ec;
      std::filesystem::remove(dir + name, ec);
    }
    KcLogText("开始读取身份证...");
    platform::SharedLibrary sdt(dir + "sdtapi.dll");
    if (!sdt.loaded()) {
      KcLogText("装载sdtapi.dll失败");
      Finish(false, nullptr);
      return;
    }
    KcLog("%s%s", platform::Utf8ToGbk("装载sdtapi.dll成功, sCurPath=").c_str(), dir.c_str());
    auto startFind = reinterpret_cast<StartFindFn>(sdt.Symbol("SDT_StartFindIDCard"));
    auto select = reinterpret_cast<SelectFn>(sdt.Symbol("SDT_SelectIDCard"));
    auto readBase = reinterpret_cast<ReadBaseFn>(sdt.Symbol("SDT_ReadBaseMsg"));
    auto readBaseFp = reinterpret_cast<ReadBaseFpFn>(sdt.Symbol("SDT_ReadBaseFPMsg"));
    if (!startFind || !select || !readBase || !readBaseFp) {
      // A library without one of the four entries reads nothing.
      KcLogText("sdtapi.dll缺少读卡函数");
      sdt.Free();
      Finish(false, nullptr);
      return;
    }
    // The buffers start zeroed, so what the reader does not fill reads as zeros. That lets
    // IsForeignRecord look at byte 248 even when the record came out short.
    unsigned char scratch[kCardRecordBytes] = {};
    unsigned char text[kSdtTextBytes] = {};
    unsigned char photo[kSdtPhotoBytes] = {};
    unsigned char fingerprint[kSdtFingerprintBytes] = {};
    unsigned int textLength = 0, photoLength = 0, fingerprintLength = 0;
    int st = startFind(kSdtPort, scratch, 1);
    // A failed find or select is only logged and the read is still tried; the status of the read
    // alone decides the outcome.
    if (st != kSdtCardFound) KcLog("%s%d", platform::Utf8ToGbk("没有找到卡").c_str(), st);
    std::memset(scratch, 0, sizeof scratch);
    if (select(kSdtPort, scratch, 1) != kSdtOk) KcLogText("没有选到卡");
    st = readBaseFp(kSdtPort, text, &textLength, photo, &photoLength, fingerprint, &fingerprintLength, 1);
    // On this status the card is read again through the entry that takes no fingerprint buffer.
    // The new status replaces the old one, so both ways share the check below.
    if (st == kSdtNoFingerprint) st = readBase(kSdtPort, text, &textLength, photo, &photoLength, 1);
    if (st != kSdtOk) {
      KcLog("%s%d", platform::Utf8ToGbk("读卡失败, st=").c_str(), st);
      sdt.Free();
      Finish(false, nullptr);
      return;
    }
    // The card's texts start empty: what this card does not carry, or a record too short to
    // read, leaves a text empty.
    IdCardRecord card;
    const bool foreign = IsForeignRecord(text);
    // This test has to come before the parsers, because ParseResidentCard does not check the
    // length itself.
    if (textLength < kCardRecordBytes) {
      KcLog(kLogIdRecordTooShort, textLength);
    } else if (foreign) {
      ParseForeignCard(text, textLength, card);
    } else {
      ParseResidentCard(text, card);
    }
    card.cardType = foreign ? 1 : 0;
    std::string wlt = dir + "zp.wlt";
    if (FILE* f = std::fopen(wlt.c_str(), "wb")) {
      // The reported length is capped at the size of the buffer: a photoLength of 2000 would write
      // 1024 bytes.
      size_t n = photoLength < sizeof photo ? photoLength : sizeof photo;
      std::fwrite(photo, 1, n, f);
      std::fclose(f);
    }
    platform::SharedLibrary wltrs(dir + "WltRS.dll");
    if (wltrs.loaded()) {
      // The decoder gets only the path, so zp.wlt must be written and closed before this call.
      if (auto getBmp = reinterpret_cast<GetBmpFn>(wltrs.Symbol("GetBmp"))) getBmp(wlt.c_str(), 1);
      wltrs.Free();
    }
    // Set whether or not a bitmap was made. The old one was removed at the start, so a missing
    // file means this card has no decoded photo.
    card.headImagePath = dir + "zp.bmp";
    sdt.Free();
    // Publishing comes last because it wakes the waiting Read, whose caller may load the photo
    // file straight away.
    Finish(true, &card);
  }

  // Guards the thread handle, the two flags, the card and the folder; done_ waits on it.
  std::mutex mutex_;
  std::condition_variable done_;
  std::thread thread_;
  // True from the start of a read until Finish, even after Read has stopped waiting.
  bool running_ = false;
  bool result_ = false;
  IdCardRecord card_;
  std::string folder_;
};

Reader& TheReader() {
  static Reader reader;
  return reader;
}

// Separate from the reader's mutex, so the folder can change while a read runs; that read keeps
// the folder it was given.
std::mutex& FolderLock() {
  static std::mutex m;
  return m;
}
std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

}  // namespace

// An empty folder brings back the library's own.
void SetIdCardFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(FolderLock());
  FolderOverride() = folder;
}

std::string IdCardFolder() {
  std::lock_guard<std::mutex> g(FolderLock());
  return FolderOverride().empty() ? LibraryFolder() : FolderOverride();
}

bool ReadIdCard() {
  // The folder is found for each read, and first: the log that the reader thread writes then
  // outlives the reader, which waits for its thread when the library goes.
  std::string folder = IdCardFolder();
  return TheReader().Read(folder);
}

// The texts are empty and cardType is -1 before the first read, while a read runs and after a
// failed one.
IdCardRecord CurrentIdCard() { return TheReader().Current(); }

// Unlike the wait in Read, this one has no time limit.
void WaitIdCardReader() { TheReader().Join(); }

}  // namespace capturekit
