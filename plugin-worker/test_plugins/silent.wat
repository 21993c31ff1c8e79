;; Succeeds without naming any output.
(module
  (func (export "quobi_run") (result i32)
    (i32.const 0)))
