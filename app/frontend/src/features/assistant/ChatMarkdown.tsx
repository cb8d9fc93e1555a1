// An assistant reply rendered as GitHub-flavoured Markdown. Raw HTML stays literal text (react-markdown
// turns it into text without a raw-HTML plugin), and link and image addresses pass only when relative
// or of the schemes http, https, irc, ircs, mailto and xmpp (its default address filter); any other
// address becomes empty.
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const COMPONENTS: Components = {
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noreferrer noopener" />,
  table: ({ node: _node, ...props }) => (
    <div className="ozzle-table">
      <table {...props} />
    </div>
  ),
};

export function ChatMarkdown({ text }: { text: string }) {
  return (
    <div className="ozzle-markdown">
      <Markdown remarkPlugins={[remarkGfm]} components={COMPONENTS} urlTransform={defaultUrlTransform}>
        {text}
      </Markdown>
    </div>
  );
}
