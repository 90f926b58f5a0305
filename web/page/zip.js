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
      const local = header(30);
      local.view.setUint32(0, 0x04034b50, true);
      local.view.setUint16(4, VERSION, true);
      local.view.setUint16(6, UTF8_NAMES, true);
      local.view.setUint16(8, 0, true);  // stored
      local.view.setUint16(10, when.time, true);
      local.view.setUint16(12, when.date, true);
      local.view.setUint32(14, crc, true);
      local.view.setUint32(18, size, true);
      local.view.setUint32(22, size, true);
      local.view.setUint16(26, name.length, true);
      local.view.setUint16(28, 0, true);
      parts.push(local.bytes, name, entry.bytes);

      const dir = header(46);
      dir.view.setUint32(0, 0x02014b50, true);
      dir.view.setUint16(4, VERSION, true);
      dir.view.setUint16(6, VERSION, true);
      dir.view.setUint16(8, UTF8_NAMES, true);
      dir.view.setUint16(10, 0, true);
      dir.view.setUint16(12, when.time, true);
      dir.view.setUint16(14, when.date, true);
      dir.view.setUint32(16, crc, true);
      dir.view.setUint32(20, size, true);
      dir.view.setUint32(24, size, true);
      dir.view.setUint16(28, name.length, true);
      dir.view.setUint32(42, offset, true);  // the local header's offset; other fields 0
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
