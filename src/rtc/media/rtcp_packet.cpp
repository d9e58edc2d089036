#include "rtc/media/rtcp_packet.hpp"

#include <algorithm>
#include <string_view>

#include "rtc/base/byte_io.hpp"

namespace rtc {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments on its own.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A bounds-checked walk over one packet's body. Every read is preceded by need(), so a short
// packet fails with the part that was missing instead of reading past the end.
class Cursor {
 public:
  Cursor(std::span<const uint8_t> data, std::string_view packet) : data_(data), packet_(packet) {}

  std::size_t left() const { return data_.size() - at_; }
  std::size_t offset() const { return at_; }

  Status need(std::size_t n, std::string_view part) const {
    if (left() >= n) return {};
    return fail(Error::named(ErrorCode::RtcpTooShort, {{"packet", quote(packet_)},
                                                       {"part", quote(part)},
                                                       {"length", std::to_string(data_.size())},
                                                       {"needed", std::to_string(at_ + n)}}));
  }

  uint8_t u8() { return data_[at_++]; }
  uint16_t u16() { return advance(2, bytes::get_u16(&data_[at_])); }
  uint32_t u24() { return advance(3, bytes::get_u24(&data_[at_])); }
  uint32_t u32() { return advance(4, bytes::get_u32(&data_[at_])); }
  uint64_t u64() { return advance(8, bytes::get_u64(&data_[at_])); }
  std::span<const uint8_t> take(std::size_t n) {
    auto s = data_.subspan(at_, n);
    at_ += n;
    return s;
  }
  std::span<const uint8_t> rest() { return take(left()); }

 private:
  template <class T>
  T advance(std::size_t n, T value) {
    at_ += n;
    return value;
  }

  std::span<const uint8_t> data_;
  std::string_view packet_;
  std::size_t at_ = 0;
};

Error malformed(std::string_view packet, std::string_view reason) {
  return Error::named(ErrorCode::RtcpMalformed, {{"packet", quote(packet)}, {"reason", quote(reason)}});
}

int32_t sign_extend_24(uint32_t v) {
  return (v & 0x800000) ? static_cast<int32_t>(v) - 0x1000000 : static_cast<int32_t>(v);
}

Result<std::vector<ReceptionReport>> parse_reports(Cursor& c, std::size_t count) {
  std::vector<ReceptionReport> out;
  if (auto s = c.need(24 * count, "reception reports"); !s) return fail(s.error());
  for (std::size_t i = 0; i < count; ++i) {
    ReceptionReport r;
    r.ssrc = c.u32();
    r.fraction_lost = c.u8();
    r.cumulative_lost = sign_extend_24(c.u24());
    r.extended_highest_sequence = c.u32();
    r.jitter = c.u32();
    r.last_sender_report = c.u32();
    r.delay_since_last_sender_report = c.u32();
    out.push_back(r);
  }
  return out;
}

Result<RtcpPacket> parse_sender_report(Cursor c, std::size_t count) {
  if (auto s = c.need(24, "sender info"); !s) return fail(s.error());
  SenderReport sr;
  sr.ssrc = c.u32();
  sr.ntp_time = c.u64();
  sr.rtp_time = c.u32();
  sr.packet_count = c.u32();
  sr.octet_count = c.u32();
  auto reports = parse_reports(c, count);
  if (!reports) return fail(std::move(reports.error()));
  sr.reports = std::move(*reports);
  auto rest = c.rest();
  sr.profile_extensions.assign(rest.begin(), rest.end());
  return sr;
}

Result<RtcpPacket> parse_receiver_report(Cursor c, std::size_t count) {
  if (auto s = c.need(4, "sender ssrc"); !s) return fail(s.error());
  ReceiverReport rr;
  rr.ssrc = c.u32();
  auto reports = parse_reports(c, count);
  if (!reports) return fail(std::move(reports.error()));
  rr.reports = std::move(*reports);
  auto rest = c.rest();
  rr.profile_extensions.assign(rest.begin(), rest.end());
  return rr;
}

Result<RtcpPacket> parse_source_description(Cursor c, std::size_t count) {
  SourceDescription sdes;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto s = c.need(4, "sdes chunk"); !s) return fail(s.error());
    SdesChunk chunk;
    chunk.source = c.u32();
    for (;;) {
      if (auto s = c.need(1, "sdes item"); !s) return fail(s.error());
      const uint8_t type = c.u8();
      if (type == 0) {
        // The null octet ends the list; the chunk then pads to a 32-bit boundary.
        const std::size_t pad = (4 - c.offset() % 4) % 4;
        c.take(std::min(pad, c.left()));
        break;
      }
      if (auto s = c.need(1, "sdes item length"); !s) return fail(s.error());
      const std::size_t len = c.u8();
      if (auto s = c.need(len, "sdes item text"); !s) return fail(s.error());
      auto text = c.take(len);
      chunk.items.push_back(SdesItem{type, std::string(text.begin(), text.end())});
    }
    sdes.chunks.push_back(std::move(chunk));
  }
  return sdes;
}

Result<RtcpPacket> parse_goodbye(Cursor c, std::size_t count) {
  Goodbye bye;
  if (auto s = c.need(4 * count, "bye sources"); !s) return fail(s.error());
  for (std::size_t i = 0; i < count; ++i) bye.sources.push_back(c.u32());
  if (c.left() > 0) {
    const std::size_t len = c.u8();
    if (auto s = c.need(len, "bye reason"); !s) return fail(s.error());
    auto text = c.take(len);
    bye.reason.assign(text.begin(), text.end());
  }
  return bye;
}

Result<RtcpPacket> parse_nack(Cursor c) {
  if (auto s = c.need(8, "feedback ssrcs"); !s) return fail(s.error());
  TransportLayerNack nack;
  nack.sender_ssrc = c.u32();
  nack.media_ssrc = c.u32();
  if (c.left() % 4 != 0) return fail(malformed("TransportLayerNack", "partial PID/BLP pair"));
  while (c.left() > 0) {
    NackPair pair;
    pair.packet_id = c.u16();
    pair.lost_bitmask = c.u16();
    nack.nacks.push_back(pair);
  }
  return nack;
}

Result<RtcpPacket> parse_pli(Cursor c) {
  if (auto s = c.need(8, "feedback ssrcs"); !s) return fail(s.error());
  PictureLossIndication pli;
  pli.sender_ssrc = c.u32();
  pli.media_ssrc = c.u32();
  if (c.left() != 0) return fail(malformed("PictureLossIndication", "unexpected feedback control information"));
  return pli;
}

Result<RtcpPacket> parse_transport_cc(Cursor c) {
  constexpr std::string_view kName = "TransportLayerCc";
  if (auto s = c.need(16, "feedback header"); !s) return fail(s.error());
  TransportLayerCc cc;
  cc.sender_ssrc = c.u32();
  cc.media_ssrc = c.u32();
  cc.base_sequence_number = c.u16();
  cc.packet_status_count = c.u16();
  cc.reference_time = sign_extend_24(c.u24());
  cc.feedback_packet_count = c.u8();

  std::size_t covered = 0;
  while (covered < cc.packet_status_count) {
    if (auto s = c.need(2, "packet status chunk"); !s) return fail(s.error());
    const uint16_t word = c.u16();
    if ((word & 0x8000) == 0) {
      RunLengthChunk run{static_cast<TccStatus>((word >> 13) & 0x3), static_cast<uint16_t>(word & 0x1FFF)};
      covered += run.run_length;
      cc.chunks.emplace_back(run);
    } else {
      StatusVectorChunk vec;
      vec.two_bit = (word & 0x4000) != 0;
      const int bits = vec.two_bit ? 2 : 1;
      for (std::size_t i = 0; i < vec.capacity(); ++i) {
        const int shift = 14 - bits * static_cast<int>(i + 1);
        vec.symbols.push_back(static_cast<TccStatus>((word >> shift) & (vec.two_bit ? 0x3 : 0x1)));
      }
      covered += vec.capacity();
      cc.chunks.emplace_back(std::move(vec));
    }
  }

  for (TccStatus status : cc.statuses()) {
    if (status == TccStatus::SmallDelta) {
      if (auto s = c.need(1, "receive delta"); !s) return fail(s.error());
      cc.recv_deltas.push_back(c.u8());
    } else if (status == TccStatus::LargeDelta) {
      if (auto s = c.need(2, "receive delta"); !s) return fail(s.error());
      cc.recv_deltas.push_back(static_cast<int16_t>(c.u16()));
    } else if (status == TccStatus::Reserved) {
      return fail(malformed(kName, "reserved packet status"));
    }
  }
  // What remains is alignment; a whole word more is not.
  if (c.left() > 3) return fail(malformed(kName, "trailing data after receive deltas"));
  return cc;
}

Result<RtcpPacket> parse_one(uint8_t count, uint8_t type, std::span<const uint8_t> body) {
  switch (type) {
    case rtcp_type::kSenderReport:
      return parse_sender_report(Cursor(body, "SenderReport"), count);
    case rtcp_type::kReceiverReport:
      return parse_receiver_report(Cursor(body, "ReceiverReport"), count);
    case rtcp_type::kSourceDescription:
      return parse_source_description(Cursor(body, "SourceDescription"), count);
    case rtcp_type::kGoodbye:
      return parse_goodbye(Cursor(body, "Goodbye"), count);
    case rtcp_type::kTransportFeedback:
      if (count == 1) return parse_nack(Cursor(body, "TransportLayerNack"));
      if (count == TransportLayerCc::kFormat) return parse_transport_cc(Cursor(body, "TransportLayerCc"));
      break;
    case rtcp_type::kPayloadFeedback:
      if (count == 1) return parse_pli(Cursor(body, "PictureLossIndication"));
      break;
    default:
      break;
  }
  return RawRtcp{count, type, {body.begin(), body.end()}};
}

// Writes the common header with a length to be fixed by finish().
std::size_t begin(std::vector<uint8_t>& out, std::size_t count, uint8_t type) {
  const std::size_t start = out.size();
  out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
  out.push_back(type);
  bytes::put_u16(out, 0);
  return start;
}

// Pads to a 32-bit boundary (RFC 3550 padding, count in the last octet) and sets the length.
void finish(std::vector<uint8_t>& out, std::size_t start) {
  const std::size_t pad = (4 - (out.size() - start) % 4) % 4;
  if (pad > 0) {
    out.resize(out.size() + pad - 1, 0);
    out.push_back(static_cast<uint8_t>(pad));
    out[start] |= 0x20;
  }
  bytes::set_u16(out, start + 2, static_cast<uint16_t>((out.size() - start) / 4 - 1));
}

void put_reports(std::vector<uint8_t>& out, const std::vector<ReceptionReport>& reports) {
  for (std::size_t i = 0; i < std::min(reports.size(), kMaxRtcpCount); ++i) {
    const auto& r = reports[i];
    bytes::put_u32(out, r.ssrc);
    bytes::put_u8(out, r.fraction_lost);
    bytes::put_u24(out, static_cast<uint32_t>(std::clamp(r.cumulative_lost, -0x800000, 0x7FFFFF)) & 0xFFFFFF);
    bytes::put_u32(out, r.extended_highest_sequence);
    bytes::put_u32(out, r.jitter);
    bytes::put_u32(out, r.last_sender_report);
    bytes::put_u32(out, r.delay_since_last_sender_report);
  }
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  const std::size_t len = std::min<std::size_t>(text.size(), 255);
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
}

void write(std::vector<uint8_t>& out, const SenderReport& sr) {
  const std::size_t start = begin(out, std::min(sr.reports.size(), kMaxRtcpCount), rtcp_type::kSenderReport);
  bytes::put_u32(out, sr.ssrc);
  bytes::put_u64(out, sr.ntp_time);
  bytes::put_u32(out, sr.rtp_time);
  bytes::put_u32(out, sr.packet_count);
  bytes::put_u32(out, sr.octet_count);
  put_reports(out, sr.reports);
  out.insert(out.end(), sr.profile_extensions.begin(), sr.profile_extensions.end());
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const ReceiverReport& rr) {
  const std::size_t start = begin(out, std::min(rr.reports.size(), kMaxRtcpCount), rtcp_type::kReceiverReport);
  bytes::put_u32(out, rr.ssrc);
  put_reports(out, rr.reports);
  out.insert(out.end(), rr.profile_extensions.begin(), rr.profile_extensions.end());
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const SourceDescription& sdes) {
  const std::size_t count = std::min(sdes.chunks.size(), kMaxRtcpCount);
  const std::size_t start = begin(out, count, rtcp_type::kSourceDescription);
  for (std::size_t i = 0; i < count; ++i) {
    bytes::put_u32(out, sdes.chunks[i].source);
    for (const auto& item : sdes.chunks[i].items) {
      out.push_back(item.type);
      put_text(out, item.text);
    }
    do out.push_back(0);  // at least one null octet ends the item list
    while ((out.size() - start) % 4 != 0);
  }
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const Goodbye& bye) {
  const std::size_t count = std::min(bye.sources.size(), kMaxRtcpCount);
  const std::size_t start = begin(out, count, rtcp_type::kGoodbye);
  for (std::size_t i = 0; i < count; ++i) bytes::put_u32(out, bye.sources[i]);
  if (!bye.reason.empty()) {
    put_text(out, bye.reason);
    while ((out.size() - start) % 4 != 0) out.push_back(0);
  }
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const TransportLayerNack& nack) {
  const std::size_t start = begin(out, 1, rtcp_type::kTransportFeedback);
  bytes::put_u32(out, nack.sender_ssrc);
  bytes::put_u32(out, nack.media_ssrc);
  for (const auto& pair : nack.nacks) {
    bytes::put_u16(out, pair.packet_id);
    bytes::put_u16(out, pair.lost_bitmask);
  }
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const PictureLossIndication& pli) {
  const std::size_t start = begin(out, 1, rtcp_type::kPayloadFeedback);
  bytes::put_u32(out, pli.sender_ssrc);
  bytes::put_u32(out, pli.media_ssrc);
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const TransportLayerCc& cc) {
  const std::size_t start = begin(out, TransportLayerCc::kFormat, rtcp_type::kTransportFeedback);
  bytes::put_u32(out, cc.sender_ssrc);
  bytes::put_u32(out, cc.media_ssrc);
  bytes::put_u16(out, cc.base_sequence_number);
  bytes::put_u16(out, cc.packet_status_count);
  bytes::put_u24(out, static_cast<uint32_t>(cc.reference_time) & 0xFFFFFF);
  bytes::put_u8(out, cc.feedback_packet_count);
  for (const auto& chunk : cc.chunks) {
    std::visit(Overloaded{
                   [&](const RunLengthChunk& run) {
                     bytes::put_u16(out, static_cast<uint16_t>((static_cast<unsigned>(run.status) & 0x3) << 13 |
                                                               (run.run_length & 0x1FFF)));
                   },
                   [&](const StatusVectorChunk& vec) {
                     const unsigned bits = vec.two_bit ? 2 : 1;
                     unsigned word = 0x8000 | (vec.two_bit ? 0x4000 : 0);
                     for (std::size_t i = 0; i < std::min(vec.symbols.size(), vec.capacity()); ++i) {
                       const unsigned shift = 14 - bits * static_cast<unsigned>(i + 1);
                       word |= (static_cast<unsigned>(vec.symbols[i]) & (vec.two_bit ? 0x3u : 0x1u)) << shift;
                     }
                     bytes::put_u16(out, static_cast<uint16_t>(word));
                   },
               },
               chunk);
  }
  std::size_t next = 0;
  for (TccStatus status : cc.statuses()) {
    if (status != TccStatus::SmallDelta && status != TccStatus::LargeDelta) continue;
    const int32_t delta = next < cc.recv_deltas.size() ? cc.recv_deltas[next] : 0;
    ++next;
    if (status == TccStatus::SmallDelta) {
      bytes::put_u8(out, static_cast<uint8_t>(delta));
    } else {
      bytes::put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(delta)));
    }
  }
  finish(out, start);
}

void write(std::vector<uint8_t>& out, const RawRtcp& raw) {
  const std::size_t start = begin(out, raw.count, raw.packet_type);
  out.insert(out.end(), raw.body.begin(), raw.body.end());
  finish(out, start);
}

}  // namespace

std::vector<uint16_t> NackPair::lost() const {
  std::vector<uint16_t> out{packet_id};
  for (unsigned i = 0; i < 16; ++i) {
    if (lost_bitmask & (1u << i)) out.push_back(static_cast<uint16_t>(packet_id + i + 1));
  }
  return out;
}

std::vector<NackPair> TransportLayerNack::pairs_from(std::span<const uint16_t> lost) {
  std::vector<NackPair> out;
  for (uint16_t seq : lost) {
    if (!out.empty()) {
      const auto d = static_cast<uint16_t>(seq - out.back().packet_id);
      if (d == 0) continue;
      if (d <= 16) {
        out.back().lost_bitmask = static_cast<uint16_t>(out.back().lost_bitmask | (1u << (d - 1)));
        continue;
      }
    }
    out.push_back(NackPair{seq, 0});
  }
  return out;
}

std::vector<uint16_t> TransportLayerNack::lost_sequence_numbers() const {
  std::vector<uint16_t> out;
  for (const auto& pair : nacks) {
    auto some = pair.lost();
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

std::vector<TccStatus> TransportLayerCc::statuses() const {
  std::vector<TccStatus> out;
  out.reserve(packet_status_count);
  for (const auto& chunk : chunks) {
    if (out.size() >= packet_status_count) break;
    const std::size_t room = packet_status_count - out.size();
    std::visit(Overloaded{
                   [&](const RunLengthChunk& run) {
                     out.insert(out.end(), std::min<std::size_t>(run.run_length, room), run.status);
                   },
                   [&](const StatusVectorChunk& vec) {
                     for (std::size_t i = 0; i < std::min(vec.capacity(), room); ++i) {
                       out.push_back(i < vec.symbols.size() ? vec.symbols[i] : TccStatus::NotReceived);
                     }
                   },
               },
               chunk);
  }
  return out;
}

namespace {

// Filled to capacity with "not received", the form parse gives back.
StatusVectorChunk vector_chunk(bool two_bit, std::span<const TccStatus> symbols) {
  StatusVectorChunk chunk{two_bit, {symbols.begin(), symbols.end()}};
  chunk.symbols.resize(chunk.capacity(), TccStatus::NotReceived);
  return chunk;
}

}  // namespace

std::vector<PacketStatusChunk> encode_status_chunks(std::span<const TccStatus> statuses) {
  std::vector<PacketStatusChunk> out;
  const std::size_t n = statuses.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < RunLengthChunk::kMaxRun && statuses[i + run] == statuses[i]) ++run;
    if (run >= 14 || i + run == n) {
      out.emplace_back(RunLengthChunk{statuses[i], static_cast<uint16_t>(run)});
      i += run;
      continue;
    }
    std::size_t one_bit = 0;
    while (one_bit < 14 && i + one_bit < n &&
           (statuses[i + one_bit] == TccStatus::NotReceived || statuses[i + one_bit] == TccStatus::SmallDelta)) {
      ++one_bit;
    }
    // A one-bit vector must be full unless it ends the list: unused symbols would read as losses.
    if (one_bit == 14 || (one_bit > 0 && i + one_bit == n)) {
      out.emplace_back(vector_chunk(false, statuses.subspan(i, one_bit)));
      i += one_bit;
    } else if (run >= 7) {
      out.emplace_back(RunLengthChunk{statuses[i], static_cast<uint16_t>(run)});
      i += run;
    } else {
      const std::size_t take = std::min<std::size_t>(7, n - i);
      out.emplace_back(vector_chunk(true, statuses.subspan(i, take)));
      i += take;
    }
  }
  return out;
}

Result<std::vector<RtcpPacket>> parse_rtcp(std::span<const uint8_t> compound) {
  if (compound.empty()) {
    return fail(
        Error::named(ErrorCode::RtcpTooShort,
                     {{"packet", quote("compound")}, {"part", quote("header")}, {"length", "0"}, {"needed", "4"}}));
  }
  std::vector<RtcpPacket> out;
  std::size_t at = 0;
  while (at < compound.size()) {
    const std::size_t left = compound.size() - at;
    if (left < 4) {
      return fail(Error::named(ErrorCode::RtcpTooShort, {{"packet", quote("compound")},
                                                         {"part", quote("header")},
                                                         {"length", std::to_string(compound.size())},
                                                         {"needed", std::to_string(at + 4)}}));
    }
    const uint8_t first = compound[at];
    if ((first >> 6) != 2) {
      return fail(Error::named(ErrorCode::RtcpBadVersion,
                               {{"version", std::to_string(first >> 6)}, {"offset", std::to_string(at)}}));
    }
    const std::size_t length = (std::size_t{bytes::get_u16(&compound[at + 2])} + 1) * 4;
    if (length > left) {
      return fail(Error::named(
          ErrorCode::RtcpBadLength,
          {{"length", std::to_string(length)}, {"available", std::to_string(left)}, {"offset", std::to_string(at)}}));
    }
    auto body = compound.subspan(at + 4, length - 4);
    if (first & 0x20) {
      const std::size_t pad = body.empty() ? 0 : body.back();
      if (pad == 0 || pad > body.size()) {
        return fail(Error::named(ErrorCode::RtcpBadPadding, {{"padding", std::to_string(pad)},
                                                             {"available", std::to_string(body.size())},
                                                             {"offset", std::to_string(at)}}));
      }
      body = body.first(body.size() - pad);
    }
    auto packet = parse_one(first & 0x1F, compound[at + 1], body);
    if (!packet) return fail(std::move(packet.error()));
    out.push_back(std::move(*packet));
    at += length;
  }
  return out;
}

void serialize_rtcp(const RtcpPacket& packet, std::vector<uint8_t>& out) {
  std::visit([&](const auto& p) { write(out, p); }, packet);
}

void serialize_rtcp(const std::vector<RtcpPacket>& packets, std::vector<uint8_t>& out) {
  for (const auto& p : packets) serialize_rtcp(p, out);
}

}  // namespace rtc
