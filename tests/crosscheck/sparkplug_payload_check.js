// Reads and writes Sparkplug B payloads with sparkplug-payload, Eclipse
// Tahu's npm package, one payload a line:
//   node sparkplug_payload_check.js decode < HEX_LINES
//     one JSON line each: {"decoded": what decodePayload makes of it,
//     "raw": its fields as they are, values by field whatever the datatype}
//   node sparkplug_payload_check.js encode < JSON_LINES
//     one hex line each: {"payload": P} through encodePayload, or
//     {"raw": true, "payload": P} field by field (a datatype may be left out)
// 64-bit numbers are decimal strings both ways; NaN and the infinities are
// the strings "NaN", "Infinity", "-Infinity"; bytes are hex.
'use strict';
const readline = require('readline');
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const { Payload } = require('sparkplug-payload/lib/sparkplugPayloadProto').org.eclipse.tahu.protobuf;

const mode = process.argv[2];
if (mode !== 'decode' && mode !== 'encode') {
    console.error('usage: node sparkplug_payload_check.js decode|encode < LINES');
    process.exit(2);
}

function isLong(value) {
    return value !== null && typeof value === 'object' && 'low' in value && 'high' in value && 'unsigned' in value;
}

// A value JSON can carry as it is.
function plain(value) {
    if (typeof value === 'number' && !Number.isFinite(value)) {
        return String(value);
    }
    if (isLong(value)) {
        return value.toString();
    }
    if (value instanceof Uint8Array) {
        return Buffer.from(value).toString('hex');
    }
    if (Array.isArray(value)) {
        return value.map(plain);
    }
    if (value !== null && typeof value === 'object') {
        const out = {};
        for (const key of Object.keys(value)) {
            out[key] = plain(value[key]);
        }
        return out;
    }
    return value;
}

function decode(hex) {
    const bytes = Buffer.from(hex, 'hex');
    const raw = Payload.toObject(Payload.decode(bytes), { longs: String, bytes: String });
    return JSON.stringify({ decoded: plain(sparkplug.decodePayload(bytes)), raw: plain(raw) });
}

function encode(line) {
    const request = JSON.parse(line);
    const bytes = request.raw ? Payload.encode(Payload.fromObject(request.payload)).finish()
                              : sparkplug.encodePayload(request.payload);
    return Buffer.from(bytes).toString('hex');
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
    if (line.trim() === '') {
        return;
    }
    try {
        console.log(mode === 'decode' ? decode(line.trim()) : encode(line));
    } catch (error) {
        console.log(`error ${error.message}`);
    }
});
