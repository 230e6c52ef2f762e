#!/usr/bin/env python3
"""Wraps one SPIR-V module in the toolkit's shader package: what the stage declares, then the code.

    pack_shader.py --stage vertex|fragment [--input-order 6,0,1] module.spv package

The declarations are read from the module itself, so they cannot drift from the code. The
compiler lists a stage's inputs in the order of first use; the toolkit lays out a quad's vertex
data in the package's order, so --input-order names the input locations in that order.

Package layout (all integers little-endian; every field starts on a 4-byte boundary):

     0  "VSGP"
     4  u8 format version (1)
     5  u8 stage (0 vertex, 1 fragment, 2 compute)
     6  two zero bytes
     8  u32 origin of the fragment coordinates (0 upper left, 1 lower left)
    12  u32 workgroup size x, y, z
    24  uniform blocks: u32 count, then each: name, u32 binding, u32 size in bytes,
          u32 member count, then each member: name, u32 byte offset, u32 size in bytes
        samplers: u32 count, then each: name, u32 slot, u32 binding
        storage buffers: u32 count, then each: name, u32 binding, u32 size of the fixed part
        inputs: u32 count, then each: name, u32 location, u32 components
          (vertex inputs in --input-order, the others by location)
        outputs: u32 count, then each: name, u32 location, u32 components (by location)
        code: u32 size in bytes (a multiple of 4), then the SPIR-V words; nothing follows
    name: u32 length in bytes, the UTF-8 bytes, zero bytes up to the next 4-byte boundary

Every set lives in descriptor set 0; a module that uses another is refused.
"""

import argparse
import struct
import sys

MAGIC = b"VSGP"
FORMAT_VERSION = 1
STAGES = {"vertex": 0, "fragment": 1, "compute": 2}

# SPIR-V numbers used below.
SPIRV_MAGIC = 0x07230203
OP_NAME, OP_MEMBER_NAME = 5, 6
OP_ENTRY_POINT, OP_EXECUTION_MODE = 15, 16
OP_TYPE_INT, OP_TYPE_FLOAT, OP_TYPE_VECTOR = 21, 22, 23
OP_TYPE_IMAGE, OP_TYPE_SAMPLER, OP_TYPE_SAMPLED_IMAGE = 25, 26, 27
OP_TYPE_ARRAY, OP_TYPE_RUNTIME_ARRAY, OP_TYPE_STRUCT, OP_TYPE_POINTER = 28, 29, 30, 32
OP_CONSTANT, OP_VARIABLE = 43, 59
OP_DECORATE, OP_MEMBER_DECORATE = 71, 72
DEC_BLOCK, DEC_BUFFER_BLOCK, DEC_ARRAY_STRIDE = 2, 3, 6
DEC_BUILTIN, DEC_LOCATION, DEC_BINDING, DEC_SET, DEC_OFFSET = 11, 30, 33, 34, 35
SC_UNIFORM_CONSTANT, SC_INPUT, SC_UNIFORM, SC_OUTPUT, SC_PRIVATE, SC_FUNCTION, SC_STORAGE_BUFFER = 0, 1, 2, 3, 6, 7, 12
MODE_ORIGIN_LOWER_LEFT, MODE_LOCAL_SIZE = 8, 17


class PackError(Exception):
    pass


def literal_string(words):
    data = b"".join(struct.pack("<I", w) for w in words)
    return data.split(b"\0", 1)[0].decode("utf-8")


class Module:
    """The parts of a SPIR-V module that declarations are made of."""

    def __init__(self, code):
        if len(code) % 4 or len(code) < 20:
            raise PackError("not a SPIR-V module: its size is not a whole number of words")
        words = struct.unpack("<%dI" % (len(code) // 4), code)
        if words[0] != SPIRV_MAGIC:
            raise PackError("not a SPIR-V module: wrong magic number")
        self.names, self.member_names = {}, {}
        self.decorations, self.member_decorations = {}, {}
        self.types, self.constants, self.variables = {}, {}, []
        self.modes = {}
        at = 5
        while at < len(words):
            count, op = words[at] >> 16, words[at] & 0xFFFF
            if count == 0 or at + count > len(words):
                raise PackError("not a SPIR-V module: an instruction runs past the end")
            self._read(op, words[at + 1:at + count])
            at += count

    def _read(self, op, args):
        if op == OP_NAME:
            self.names[args[0]] = literal_string(args[1:])
        elif op == OP_MEMBER_NAME:
            self.member_names[(args[0], args[1])] = literal_string(args[2:])
        elif op == OP_DECORATE:
            self.decorations.setdefault(args[0], {})[args[1]] = list(args[2:])
        elif op == OP_MEMBER_DECORATE:
            self.member_decorations.setdefault((args[0], args[1]), {})[args[2]] = list(args[3:])
        elif op in (OP_TYPE_INT, OP_TYPE_FLOAT, OP_TYPE_VECTOR, OP_TYPE_IMAGE, OP_TYPE_SAMPLER,
                    OP_TYPE_SAMPLED_IMAGE, OP_TYPE_ARRAY, OP_TYPE_RUNTIME_ARRAY, OP_TYPE_STRUCT, OP_TYPE_POINTER):
            self.types[args[0]] = (op, list(args[1:]))
        elif op == OP_CONSTANT:
            self.constants[args[1]] = args[2]
        elif op == OP_VARIABLE:
            self.variables.append((args[1], args[0], args[2]))  # id, pointer type, storage class
        elif op == OP_EXECUTION_MODE:
            self.modes[args[1]] = list(args[2:])

    def pointee(self, pointer_type):
        op, args = self.types[pointer_type]
        return args[1]

    def size_of(self, type_id):
        op, args = self.types[type_id]
        if op in (OP_TYPE_INT, OP_TYPE_FLOAT):
            return args[0] // 8
        if op == OP_TYPE_VECTOR:
            return args[1] * self.size_of(args[0])
        if op == OP_TYPE_ARRAY:
            stride = self.decorations.get(type_id, {}).get(DEC_ARRAY_STRIDE, [self.size_of(args[0])])[0]
            return self.constants[args[1]] * stride
        if op == OP_TYPE_RUNTIME_ARRAY:
            return 0
        if op == OP_TYPE_STRUCT:
            return max((self.member_offset(type_id, i) + self.size_of(m) for i, m in enumerate(args)), default=0)
        raise PackError("unsupported type in a block")

    def member_offset(self, struct_id, index):
        offset = self.member_decorations.get((struct_id, index), {}).get(DEC_OFFSET)
        if offset is None:
            raise PackError("block member without an offset")
        return offset[0]

    def components(self, type_id):
        op, args = self.types[type_id]
        if op in (OP_TYPE_INT, OP_TYPE_FLOAT):
            return 1
        if op == OP_TYPE_VECTOR:
            return args[1]
        raise PackError("stage input or output of an unsupported type: " + self.names.get(type_id, "?"))

    def is_builtin(self, variable, type_id):
        if DEC_BUILTIN in self.decorations.get(variable, {}):
            return True
        op, args = self.types[type_id]
        return op == OP_TYPE_STRUCT and any(
            DEC_BUILTIN in self.member_decorations.get((type_id, i), {}) for i in range(len(args)))


def binding_of(module, variable):
    decorations = module.decorations.get(variable, {})
    if decorations.get(DEC_SET, [0])[0] != 0:
        raise PackError(module.names.get(variable, "a resource") + " is not in descriptor set 0")
    if DEC_BINDING not in decorations:
        raise PackError(module.names.get(variable, "a resource") + " has no binding")
    return decorations[DEC_BINDING][0]


def declarations(module, stage, input_order):
    blocks, samplers, buffers, inputs, outputs = [], [], [], [], []
    for variable, pointer, storage in module.variables:
        if storage in (SC_PRIVATE, SC_FUNCTION):
            continue
        type_id = module.pointee(pointer)
        op, args = module.types[type_id]
        type_decorations = module.decorations.get(type_id, {})
        if storage == SC_UNIFORM and DEC_BLOCK in type_decorations:
            members = [(module.member_names.get((type_id, i), ""), module.member_offset(type_id, i),
                        module.size_of(member)) for i, member in enumerate(args)]
            blocks.append((module.names.get(type_id, ""), binding_of(module, variable), module.size_of(type_id),
                           members))
        elif storage == SC_STORAGE_BUFFER or (storage == SC_UNIFORM and DEC_BUFFER_BLOCK in type_decorations):
            buffers.append((module.names.get(type_id, ""), binding_of(module, variable), module.size_of(type_id)))
        elif storage == SC_UNIFORM_CONSTANT and op == OP_TYPE_SAMPLED_IMAGE:
            samplers.append((module.names.get(variable, ""), binding_of(module, variable)))
        elif storage in (SC_INPUT, SC_OUTPUT) and not module.is_builtin(variable, type_id):
            location = module.decorations.get(variable, {}).get(DEC_LOCATION)
            if location is None:
                raise PackError(module.names.get(variable, "a stage variable") + " has no location")
            entry = (module.names.get(variable, ""), location[0], module.components(type_id))
            (inputs if storage == SC_INPUT else outputs).append(entry)
        elif storage not in (SC_INPUT, SC_OUTPUT):
            raise PackError("unsupported resource: " + module.names.get(variable, "?"))

    blocks.sort(key=lambda block: block[1])
    buffers.sort(key=lambda buffer: buffer[1])
    samplers = [(name, slot, binding) for slot, (name, binding) in enumerate(sorted(samplers, key=lambda s: s[1]))]
    outputs.sort(key=lambda entry: entry[1])
    by_location = {entry[1]: entry for entry in inputs}
    if stage == "vertex":
        if sorted(input_order) != sorted(by_location):
            raise PackError("--input-order %s does not name the module's input locations %s" %
                            (input_order, sorted(by_location)))
        inputs = [by_location[location] for location in input_order]
    else:
        if input_order:
            raise PackError("--input-order is for vertex stages only")
        inputs.sort(key=lambda entry: entry[1])
    return blocks, samplers, buffers, inputs, outputs


def packed_name(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def package(code, stage, input_order):
    module = Module(code)
    blocks, samplers, buffers, inputs, outputs = declarations(module, stage, input_order)
    origin = 1 if MODE_ORIGIN_LOWER_LEFT in module.modes else 0
    local_size = module.modes.get(MODE_LOCAL_SIZE, [1, 1, 1])

    out = bytearray(MAGIC + bytes([FORMAT_VERSION, STAGES[stage], 0, 0]))
    out += struct.pack("<4I", origin, *local_size)
    out += struct.pack("<I", len(blocks))
    for name, binding, size, members in blocks:
        out += packed_name(name) + struct.pack("<3I", binding, size, len(members))
        for member, offset, member_size in members:
            out += packed_name(member) + struct.pack("<2I", offset, member_size)
    out += struct.pack("<I", len(samplers))
    for name, slot, binding in samplers:
        out += packed_name(name) + struct.pack("<2I", slot, binding)
    out += struct.pack("<I", len(buffers))
    for name, binding, size in buffers:
        out += packed_name(name) + struct.pack("<2I", binding, size)
    for entries in (inputs, outputs):
        out += struct.pack("<I", len(entries))
        for name, location, components in entries:
            out += packed_name(name) + struct.pack("<2I", location, components)
    out += struct.pack("<I", len(code)) + code
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Wraps a SPIR-V module in a shader package.")
    parser.add_argument("--stage", choices=sorted(STAGES), required=True)
    parser.add_argument("--input-order", default="", help="vertex input locations, comma-separated")
    parser.add_argument("module")
    parser.add_argument("package")
    options = parser.parse_args()
    order = [int(location) for location in options.input_order.split(",") if location]
    try:
        with open(options.module, "rb") as source:
            data = package(source.read(), options.stage, order)
    except (OSError, PackError, KeyError, ValueError) as error:
        print("pack_shader.py: %s: %s" % (options.module, error), file=sys.stderr)
        return 1
    with open(options.package, "wb") as target:
        target.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
