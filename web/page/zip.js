"use strict";
// A ZIP archive of files stored as they are (no compression), which every
// unzip tool and file manager opens: a local header before each file's
// bytes, then the central directory and its end record. Names are UTF-8
// (general-purpose flag bit 11); sizes stay below 4 GiB (no ZIP64).
const Zip = (() => {
  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // The date and time fields in MS-DOS form, from a Date.
  function dosTime(date) {
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      date: ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  function header(size) {
    const bytes = new Uint8Array(size);
    return { bytes, view: new DataView(bytes.buffer) };
  }

  const UTF8_NAMES = 0x0800;
  const VERSION = 20;  // 2.0: stored files in folders
  const ZIP_LIMIT = 0xffffffff;  // offsets and sizes are 32 bits

  // The fields a local header and a central directory entry share, from
  // "version needed" to the name's length, at offset `at`; no extra field.
  function putFileFields(view, at, { crc, size, nameLength, when }) {
    view.setUint16(at, VERSION, true);
    view.setUint16(at + 2, UTF8_NAMES, true);
    view.setUint16(at + 4, 0, true);  // stored
    view.setUint16(at + 6, when.time, true);
    view.setUint16(at + 8, when.date, true);
    view.setUint32(at + 10, crc, true);
    view.setUint32(at + 14, size, true);  // compressed
    view.setUint32(at + 18, size, true);
    view.setUint16(at + 22, nameLength, true);
  }

  // entries: [{name, bytes: Uint8Array}]; returns a Blob of the archive.
  function archive(entries, date = new Date()) {
    const parts = [];
    const central = [];
    const when = dosTime(date);
    let offset = 0;
    for (const entry of entries) {
      const name = new TextEncoder().encode(entry.name);
      const crc = crc32(entry.bytes);
      const size = entry.bytes.length;
      if (offset + 30 + name.length + size > ZIP_LIMIT)
        throw new RangeError("the files pass the 4 GiB a ZIP archive without ZIP64 can hold");
      const local = header(30);
      local.view.setUint32(0, 0x04034b50, true);
      putFileFields(local.view, 4, { crc, size, nameLength: name.length, when });
      parts.push(local.bytes, name, entry.bytes);

      const dir = header(46);
      dir.view.setUint32(0, 0x02014b50, true);
      dir.view.setUint16(4, VERSION, true);  // made by
      putFileFields(dir.view, 6, { crc, size, nameLength: name.length, when });
      dir.view.setUint32(42, offset, true);  // the local header's offset; comment, disk and attributes 0
      central.push(dir.bytes, name);
      offset += 30 + name.length + size;
    }
    const dirSize = central.reduce((sum, part) => sum + part.length, 0);
    const end = header(22);
    end.view.setUint32(0, 0x06054b50, true);
    end.view.setUint16(8, entries.length, true);
    end.view.setUint16(10, entries.length, true);
    end.view.setUint32(12, dirSize, true);
    end.view.setUint32(16, offset, true);
    return new Blob([...parts, ...central, end.bytes], { type: "application/zip" });
  }

  return { archive, crc32 };
})();
