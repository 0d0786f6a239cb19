"""Builds the tiny ONNX models and tokenizer files the tests load.

Run with Debian's interpreter (/usr/bin/python3, python3-onnx 1.12 and
python3-numpy): make_models.py <output folder>. The outputs are pure
functions of the token ids, so tests can predict them exactly:

  bert/    input_ids, attention_mask, token_type_ids -> last_hidden_state
           [batch, seq, 384]; the hidden state of token id i is the unit
           vector e_i (padding included, as a real encoder gives padded
           positions a value too).
  gemma/   input_ids, attention_mask -> last_hidden_state [batch, seq, 768]
           (e_i) and sentence_embedding [batch, 768], the masked mean of
           e_(767 - i), so a runner that pools the wrong output is caught.
  cross/   input_ids, attention_mask, token_type_ids -> logits [batch, 1]:
           the sum over real tokens of a weight per id ("good" 2, "bad" -1,
           every other token 0).
  broken/  wrong_output_name.onnx (its output is "hidden_states") and
           wrong_rank.onnx (last_hidden_state of rank 2).

Each model folder also gets tokenizer.json (WordPiece over VOCAB) and
config.json (vocab_size = VOCAB_ROWS, the rows of the model's tables).
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17

VOCAB = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]",
         "the", "cat", "sat", "on", "mat", "dog", "good", "bad", "title", ":", "none", "|", "text",
         "task", "search", "result", "query", "a", "b", "c", "word", "represent", "this", "sentence",
         "for", "searching", "relevant", "passages", "##s", "##ing", "and", "is", "it"]
# Rows of every embedding table: the vocabulary above plus unused rows, so
# an id past the tokenizer's vocabulary still has a row up to this bound.
VOCAB_ROWS = 48
WEIGHTS = {"good": 2.0, "bad": -1.0}


def tokenizer_json():
    vocab = {tok: i for i, tok in enumerate(VOCAB)}
    special = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                "normalized": False, "special": True} for i, t in enumerate(VOCAB[:5])]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": special,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                               "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }


def ids_input(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "seq"])


def one_hot_table(width, column):
    table = np.zeros((VOCAB_ROWS, width), dtype=np.float32)
    for i in range(VOCAB_ROWS):
        table[i, column(i)] = 1.0
    return table


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="orv-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def bert(output_name="last_hidden_state", rank2=False):
    width = 384
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["tok"]),
             helper.make_node("Gather", ["types", "token_type_ids"], ["typ"])]
    out_shape = ["batch", "seq", width]
    if rank2:
        nodes += [helper.make_node("Add", ["tok", "typ"], ["sum"]),
                  helper.make_node("ReduceMean", ["sum"], [output_name], axes=[1], keepdims=0)]
        out_shape = ["batch", width]
    else:
        nodes.append(helper.make_node("Add", ["tok", "typ"], [output_name]))
    graph = helper.make_graph(
        nodes, "tiny_bert",
        [ids_input("input_ids"), ids_input("attention_mask"), ids_input("token_type_ids")],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, out_shape)],
        [const("table", one_hot_table(width, lambda i: i)), const("types", np.zeros((2, width), np.float32))])
    return graph


def gemma():
    width = 768
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["last_hidden_state"]),
        helper.make_node("Gather", ["pooled_table", "input_ids"], ["pooled_tok"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
        helper.make_node("Mul", ["pooled_tok", "mask3"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "axis1"], ["num"], keepdims=0),
        helper.make_node("ReduceSum", ["mask3", "axis1"], ["den"], keepdims=0),
        helper.make_node("Div", ["num", "den"], ["sentence_embedding"]),
    ]
    return helper.make_graph(
        nodes, "tiny_gemma", [ids_input("input_ids"), ids_input("attention_mask")],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", width]),
         helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, ["batch", width])],
        [const("table", one_hot_table(width, lambda i: i)),
         const("pooled_table", one_hot_table(width, lambda i: width - 1 - i)),
         const("axis1", np.array([1], np.int64)), const("axis2", np.array([2], np.int64))])


def cross():
    weights = np.zeros((VOCAB_ROWS,), np.float32)
    for tok, w in WEIGHTS.items():
        weights[VOCAB.index(tok)] = w
    nodes = [
        helper.make_node("Gather", ["weights", "input_ids"], ["w"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["w", "mask_f"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "axis1"], ["logits"], keepdims=1),
    ]
    return helper.make_graph(
        nodes, "tiny_cross",
        [ids_input("input_ids"), ids_input("attention_mask"), ids_input("token_type_ids")],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", 1])],
        [const("weights", weights), const("axis1", np.array([1], np.int64))])


def write_folder(out, name, graph):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    save(graph, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "tokenizer.json"), "w") as f:
        json.dump(tokenizer_json(), f, indent=1)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"vocab_size": VOCAB_ROWS}, f)


def main():
    out = sys.argv[1]
    write_folder(out, "bert", bert())
    write_folder(out, "gemma", gemma())
    write_folder(out, "cross", cross())
    broken = os.path.join(out, "broken")
    os.makedirs(broken, exist_ok=True)
    save(bert(output_name="hidden_states"), os.path.join(broken, "wrong_output_name.onnx"))
    save(bert(rank2=True), os.path.join(broken, "wrong_rank.onnx"))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("built\n")


if __name__ == "__main__":
    main()
