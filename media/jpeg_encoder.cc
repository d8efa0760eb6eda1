// JpegEncodeToMemory: libjpeg with an error manager that jumps back into the
// call, a destination manager bounded by the caller's buffer, and the 4:2:2
// input handed over as the library's own planes (whole blocks) or expanded one
// row at a time.
#include "media/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The error manager: the library's message is formatted and dropped, and
// control jumps back to the call, which destroys the encoder and answers 0.
struct EncodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::longjmp(reinterpret_cast<EncodeError*>(cinfo->err)->back, 1);
}

void DropMessage(j_common_ptr /*cinfo*/) {}

// The destination: the caller's buffer as one block, then a small spill block.
// The library asks for a new block as soon as one is full, also when nothing more
// is to come; a byte that lands in the spill block means the image does not fit,
// and a full spill block ends the encoding at once. Nothing is ever written past
// the caller's capacity.
struct FixedDestination {
  jpeg_destination_mgr mgr;
  u8* buffer;
  size_t capacity;
  bool spilled;
  JOCTET spill[256];
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
  dest->mgr.next_output_byte = dest->buffer;
  dest->mgr.free_in_buffer = dest->capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FixedDestination*>(cinfo->dest);
  if (dest->spilled) ERREXIT(cinfo, JERR_BUFFER_SIZE);  // raised as an error: the call answers 0
  dest->spilled = true;
  dest->mgr.next_output_byte = dest->spill;
  dest->mgr.free_in_buffer = sizeof dest->spill;
  return TRUE;
}

void TermDestination(j_compress_ptr /*cinfo*/) {}

}  // namespace

u32 JpegEncodeToMemory(const u8* yuy2, u8* destination, size_t capacity, i32 width, i32 height, i32 quality) {
  if (yuy2 == nullptr || destination == nullptr || capacity == 0 || width <= 0 || height <= 0 ||
      (width & 1) != 0 || width > 0xFFFF || height > 0xFFFF)
    return 0;
  // Made before the jump point and never resized after it: nothing these
  // objects hold changes between setjmp and a jump back.
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  std::vector<JSAMPLE> plane(static_cast<size_t>(width) * 16 + static_cast<size_t>(width) / 2 * 16);
  jpeg_compress_struct cinfo;
  EncodeError error;
  FixedDestination dest{};
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = ErrorExit;
  error.mgr.output_message = DropMessage;
  if (setjmp(error.back) != 0) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest.mgr.init_destination = InitDestination;
  dest.mgr.empty_output_buffer = EmptyOutputBuffer;
  dest.mgr.term_destination = TermDestination;
  dest.buffer = destination;
  dest.capacity = capacity;
  cinfo.dest = &dest.mgr;

  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;  // the samples are YCbCr already: no conversion
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  const size_t stride = static_cast<size_t>(width) * 2;
  if (width % 16 == 0 && height % 16 == 0) {
    // Whole blocks: the planes go in as the library would make them (the 2 x 2
    // chroma averages with its alternating rounding), without its row
    // expansion and downsampling passes. The same bytes come out.
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t cw = static_cast<size_t>(width) / 2;
    JSAMPROW y_rows[16], cb_rows[8], cr_rows[8];
    for (int r = 0; r < 16; ++r) y_rows[r] = plane.data() + static_cast<size_t>(width) * r;
    for (int r = 0; r < 8; ++r) {
      cb_rows[r] = plane.data() + static_cast<size_t>(width) * 16 + cw * r;
      cr_rows[r] = plane.data() + static_cast<size_t>(width) * 16 + cw * (8 + r);
    }
    JSAMPARRAY planes[3] = {y_rows, cb_rows, cr_rows};
    while (cinfo.next_scanline < cinfo.image_height) {
      const u8* group = yuy2 + static_cast<size_t>(cinfo.next_scanline) * stride;
      for (int r = 0; r < 16; ++r) {
        const u8* in = group + stride * r;
        for (i32 x = 0; x < width; ++x) y_rows[r][x] = in[2 * x];
      }
      for (int r = 0; r < 8; ++r) {
        const u8* in0 = group + stride * (2 * r);
        const u8* in1 = in0 + stride;
        int bias = 1;
        for (size_t i = 0; i < cw; ++i, bias ^= 3) {
          cb_rows[r][i] = static_cast<JSAMPLE>((2 * in0[4 * i + 1] + 2 * in1[4 * i + 1] + bias) >> 2);
          cr_rows[r][i] = static_cast<JSAMPLE>((2 * in0[4 * i + 3] + 2 * in1[4 * i + 3] + bias) >> 2);
        }
      }
      jpeg_write_raw_data(&cinfo, planes, 16);
    }
  } else {
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // Each pixel pair Y0 U Y1 V becomes Y0 U V, Y1 U V.
      const u8* in = yuy2 + static_cast<size_t>(cinfo.next_scanline) * stride;
      JSAMPLE* out = row.data();
      for (i32 x = 0; x < width; x += 2, in += 4, out += 6) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[3];
        out[3] = in[2];
        out[4] = in[1];
        out[5] = in[3];
      }
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  size_t written = capacity - dest.mgr.free_in_buffer;
  if (dest.spilled) written = dest.mgr.free_in_buffer == sizeof dest.spill ? capacity : 0;  // did not fit
  jpeg_destroy_compress(&cinfo);
  return static_cast<u32>(written);
}
