#include "rtc/media/rtp_packet.hpp"

#include <algorithm>
#include <string>

#include "rtc/base/byte_io.hpp"

namespace rtc {
namespace {

constexpr std::size_t kFixedHeader = 12;
constexpr std::size_t kMaxCsrcs = 15;

Error too_short(std::string_view what, std::size_t length, std::size_t needed) {
  return Error::named(ErrorCode::RtpTooShort,
                      {{"part", quote(what)}, {"length", std::to_string(length)}, {"needed", std::to_string(needed)}});
}

Error bad_extension(std::string_view reason, std::size_t offset) {
  return Error::named(ErrorCode::RtpBadExtension, {{"reason", quote(reason)}, {"offset", std::to_string(offset)}});
}

bool fits_one_byte(uint8_t id, std::size_t size) { return id >= 1 && id <= 14 && size >= 1 && size <= 16; }

// Elements of an RFC 8285 block. One-byte elements: 4-bit id, 4-bit length-1; a zero byte is
// padding and id 15 ends the block. Two-byte elements: id and length octets; id 0 is padding.
Result<std::vector<RtpExtension>> parse_elements(uint16_t profile, std::span<const uint8_t> block,
                                                 std::size_t base_offset) {
  std::vector<RtpExtension> out;
  if (!RtpHeader::is_one_byte_profile(profile) && !RtpHeader::is_two_byte_profile(profile)) {
    out.push_back(RtpExtension{0, {block.begin(), block.end()}});
    return out;
  }
  const bool one_byte = RtpHeader::is_one_byte_profile(profile);
  std::size_t i = 0;
  while (i < block.size()) {
    const uint8_t first = block[i];
    if (first == 0) {
      ++i;
      continue;
    }
    uint8_t id = 0;
    std::size_t len = 0;
    if (one_byte) {
      id = static_cast<uint8_t>(first >> 4);
      if (id == 15) break;
      len = static_cast<std::size_t>(first & 0x0F) + 1;
      i += 1;
    } else {
      if (i + 1 >= block.size()) return fail(bad_extension("element header truncated", base_offset + i));
      id = first;
      len = block[i + 1];
      i += 2;
    }
    if (len > block.size() - i) return fail(bad_extension("element runs past the block", base_offset + i));
    // A one-byte id 0 with a length names no element (ids run from 1): skipped like padding, since
    // kept as id 0 it could not be written in the two-byte form, where 0 is padding.
    if (id != 0) {
      out.push_back(RtpExtension{
          id, {block.begin() + static_cast<std::ptrdiff_t>(i), block.begin() + static_cast<std::ptrdiff_t>(i + len)}});
    }
    i += len;
  }
  return out;
}

std::size_t elements_size(const RtpHeader& h) {
  std::size_t n = 0;
  const bool one = RtpHeader::is_one_byte_profile(h.extension_profile);
  const bool two = RtpHeader::is_two_byte_profile(h.extension_profile);
  for (const auto& e : h.extensions) n += e.payload.size() + (one ? 1 : two ? 2 : 0);
  return (n + 3) / 4 * 4;
}

}  // namespace

std::optional<std::span<const uint8_t>> RtpHeader::get_extension(uint8_t id) const {
  if (!extension) return std::nullopt;
  if (!is_one_byte_profile(extension_profile) && !is_two_byte_profile(extension_profile)) return std::nullopt;
  for (const auto& e : extensions) {
    if (e.id == id) return std::span<const uint8_t>(e.payload);
  }
  return std::nullopt;
}

Status RtpHeader::set_extension(uint8_t id, std::span<const uint8_t> payload) {
  const auto refuse = [&](std::string_view reason) {
    return fail(Error::named(
        ErrorCode::RtpExtensionRefused,
        {{"reason", quote(reason)}, {"id", std::to_string(id)}, {"length", std::to_string(payload.size())}}));
  };
  if (id == 0) return refuse("id 0 is padding");
  if (payload.size() > 255) return refuse("longer than 255 bytes");
  const bool has_elements = extension && !extensions.empty();
  if (has_elements && !is_one_byte_profile(extension_profile) && !is_two_byte_profile(extension_profile)) {
    return refuse("header carries a profile without elements");
  }
  const bool one_byte_ok = fits_one_byte(id, payload.size());
  if (!has_elements) {
    extensions.clear();
    extension_profile = one_byte_ok ? kOneByteProfile : kTwoByteProfile;
  } else if (is_one_byte_profile(extension_profile) && !one_byte_ok) {
    extension_profile = kTwoByteProfile;
  }
  extension = true;
  for (auto& e : extensions) {
    if (e.id == id) {
      e.payload.assign(payload.begin(), payload.end());
      return {};
    }
  }
  extensions.push_back(RtpExtension{id, {payload.begin(), payload.end()}});
  return {};
}

std::size_t RtpHeader::marshal_size() const {
  std::size_t n = kFixedHeader + 4 * std::min(csrcs.size(), kMaxCsrcs);
  if (extension) n += 4 + elements_size(*this);
  return n;
}

void RtpHeader::serialize_into(std::vector<uint8_t>& out) const {
  // The P bit is patched in by RtpPacket, which knows the padding.
  const std::size_t csrc_count = std::min(csrcs.size(), kMaxCsrcs);
  out.push_back(static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrc_count));
  out.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F)));
  bytes::put_u16(out, sequence_number);
  bytes::put_u32(out, timestamp);
  bytes::put_u32(out, ssrc);
  for (std::size_t i = 0; i < csrc_count; ++i) bytes::put_u32(out, csrcs[i]);
  if (!extension) return;
  bytes::put_u16(out, extension_profile);
  const std::size_t block = elements_size(*this);
  bytes::put_u16(out, static_cast<uint16_t>(block / 4));
  const std::size_t start = out.size();
  const bool one = is_one_byte_profile(extension_profile);
  const bool two = is_two_byte_profile(extension_profile);
  for (const auto& e : extensions) {
    if (one) {
      out.push_back(static_cast<uint8_t>((e.id << 4) | ((e.payload.size() - 1) & 0x0F)));
    } else if (two) {
      out.push_back(e.id);
      out.push_back(static_cast<uint8_t>(e.payload.size()));
    }
    out.insert(out.end(), e.payload.begin(), e.payload.end());
  }
  out.resize(start + block, 0);
}

Result<RtpPacket> RtpPacket::parse(std::span<const uint8_t> data) {
  if (data.size() < kFixedHeader) return fail(too_short("fixed header", data.size(), kFixedHeader));
  const uint8_t version = data[0] >> 6;
  if (version != 2) return fail(Error::named(ErrorCode::RtpBadVersion, {{"version", std::to_string(version)}}));

  RtpPacket p;
  RtpHeader& h = p.header;
  h.padding = (data[0] & 0x20) != 0;
  h.extension = (data[0] & 0x10) != 0;
  const std::size_t csrc_count = data[0] & 0x0F;
  h.marker = (data[1] & 0x80) != 0;
  h.payload_type = data[1] & 0x7F;
  h.sequence_number = bytes::get_u16(&data[2]);
  h.timestamp = bytes::get_u32(&data[4]);
  h.ssrc = bytes::get_u32(&data[8]);

  std::size_t at = kFixedHeader;
  if (data.size() < at + 4 * csrc_count) return fail(too_short("csrc list", data.size(), at + 4 * csrc_count));
  for (std::size_t i = 0; i < csrc_count; ++i, at += 4) h.csrcs.push_back(bytes::get_u32(&data[at]));

  if (h.extension) {
    if (data.size() < at + 4) return fail(too_short("extension header", data.size(), at + 4));
    h.extension_profile = bytes::get_u16(&data[at]);
    const std::size_t block = std::size_t{bytes::get_u16(&data[at + 2])} * 4;
    at += 4;
    if (data.size() < at + block) return fail(too_short("extension block", data.size(), at + block));
    auto elements = parse_elements(h.extension_profile, data.subspan(at, block), at);
    if (!elements) return fail(std::move(elements.error()));
    h.extensions = std::move(*elements);
    at += block;
  }

  std::size_t end = data.size();
  if (h.padding) {
    const std::size_t available = end - at;
    const std::size_t pad = available == 0 ? 0 : data[end - 1];
    if (pad == 0 || pad > available) {
      return fail(Error::named(ErrorCode::RtpBadPadding,
                               {{"padding", std::to_string(pad)}, {"available", std::to_string(available)}}));
    }
    p.padding_size = static_cast<uint8_t>(pad);
    end -= pad;
  }
  p.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(end));
  return p;
}

std::size_t RtpPacket::marshal_size() const { return header.marshal_size() + payload.size() + padding_size; }

void RtpPacket::serialize_into(std::vector<uint8_t>& out) const {
  const std::size_t start = out.size();
  out.reserve(start + marshal_size());
  header.serialize_into(out);
  if (padding_size > 0) out[start] |= 0x20;
  out.insert(out.end(), payload.begin(), payload.end());
  if (padding_size > 0) {
    out.resize(out.size() + padding_size - 1, 0);
    out.push_back(padding_size);
  }
}

std::vector<uint8_t> RtpPacket::serialize() const {
  std::vector<uint8_t> out;
  serialize_into(out);
  return out;
}

}  // namespace rtc
